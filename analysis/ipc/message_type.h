#pragma once
// The first byte of every payload on the analysis channel.
#include <cstdint>

namespace tessaro::inference {

enum class MessageType : std::uint8_t {
  Ping = 1,              // host to worker: u32 value
  Pong = 2,              // worker to host: the Ping's value
  InitModule = 3,        // host to worker: u16 name length, u16 argument length, name, argument
  InitModuleResult = 4,  // worker to host: u8 status, u16 name length, u16 message length, name, message
  JobStart = 5,          // host to worker: u32 job id, u32 config length, config text
  Cancel = 6,            // host to worker: u32 job id
  Progress = 7,          // worker to host: u32 job id, u8 percent, u16 name length, name
  ModuleResult = 8,      // worker to host: u32 job id, u16 name length, u32 text length, name, text
  ModuleError = 9,       // worker to host: as ModuleResult, with the error message as the text
  JobComplete = 10,      // worker to host: u32 job id
  Shutdown = 11,         // host to worker
  ReleaseMemory = 13,    // host to worker
  SetUser = 14,          // host to worker: 129 bytes of user id, zero-filled
};

}  // namespace tessaro::inference
