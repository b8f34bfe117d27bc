// ConIn with queued keys, timer events, WaitForEvent and Stall over a simulated clock: a wait that no
// queued key ends lasts until the earliest timer and moves the clock on by its time; Stall moves it
// on by its microseconds. Events still open at the end of a test are reported as leaks.
#ifndef TOVRA_TESTS_FAKE_EVENTS_H
#define TOVRA_TESTS_FAKE_EVENTS_H

#include <cstdint>
#include <vector>

#include "fake_uefi.h"

namespace fake_uefi {

void push_key(EFI_INPUT_KEY key);
size_t keys_left();
EFI_EVENT wait_for_key_event();

uint64_t elapsed_microseconds();

struct TimerCall {
  EFI_EVENT event;
  EFI_TIMER_DELAY type;
  uint64_t trigger;  // 100-ns units
};
const std::vector<TimerCall> &timer_calls();
// SetTimer calls and the event lists of WaitForEvent calls, failed ones included, in order.
const std::vector<std::vector<EFI_EVENT>> &wait_calls();
const std::vector<UINTN> &stall_calls();
size_t open_events();

}  // namespace fake_uefi

#endif
