#pragma once
// Forgetting the process's device list, for tests that enumerate several fake machines in one
// process; the engine itself never refreshes the list.
namespace tessaro::core {

void forgetDeviceListForTests();

}  // namespace tessaro::core
