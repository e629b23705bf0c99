#!/usr/bin/python3
"""Holds every socket of a process open in this one as well (pidfd_getfd), as a child that inherited
them would, so that the process's death does not end the streams of its peers.

    hold_program_sockets.py PID

Prints "held N" once it holds the N sockets, then keeps them until its standard input closes.
"""
import ctypes
import os
import sys

SYS_PIDFD_GETFD = 438  # x86-64

libc = ctypes.CDLL(None, use_errno=True)
pid = int(sys.argv[1])
pidfd = os.pidfd_open(pid)
held = []
for name in sorted(os.listdir(f"/proc/{pid}/fd"), key=int):
    try:
        target = os.readlink(f"/proc/{pid}/fd/{name}")
    except OSError:
        continue
    if not target.startswith("socket:"):
        continue
    fd = libc.syscall(SYS_PIDFD_GETFD, pidfd, int(name), 0)
    if fd < 0:
        sys.exit(f"pidfd_getfd of descriptor {name}: {os.strerror(ctypes.get_errno())}")
    held.append(fd)
print(f"held {len(held)}", flush=True)
sys.stdin.read()
