// The fake firmware's key input, timer events and Stall.
#include "fake_events.h"

#include <deque>
#include <map>

namespace fake_uefi {
namespace {

// Simulates keys, timers and time without real waiting. The boot service and ConIn functions
// installed by reset_events work on one static EventState, which the functions at the end of the
// file fill and read for the tests. A timer enters the map in CreateEvent, is armed by SetTimer,
// fires in WaitForEvent by moving the clock on, and leaves the map in CloseEvent. What remains in
// the map is what report_events calls open.
struct Timer {
  bool armed = false;
  uint64_t trigger = 0;
};

// Being in timers is what makes an event open, whether armed or not. The clock counts 100-ns
// units, the unit of SetTimer.
struct EventState {
  std::deque<EFI_INPUT_KEY> keys;
  std::map<EFI_EVENT, Timer> timers;  // open events
  uint64_t clock_100ns = 0;
  std::vector<TimerCall> timer_calls;
  std::vector<std::vector<EFI_EVENT>> wait_calls;
  std::vector<UINTN> stall_calls;
  uint32_t next_event = 1;
};

EventState &events() {
  static EventState instance;
  return instance;
}

// Only the address matters: it is the handle of the key event. It is not in timers, so it does not
// count as an open event and SetTimer refuses it.
char key_event_object;

// The first handle after a reset is 0x7e000010, the next 0x7e000020.
EFI_EVENT new_event_handle() {
  // Distinct non-null values that nothing dereferences.
  return reinterpret_cast<EFI_EVENT>(static_cast<uintptr_t>(0x7e000000u + 16u * events().next_event++));
}

EFI_STATUS EFIAPI fake_create_event(UINT32 type, EFI_TPL, EFI_EVENT_NOTIFY notify, VOID *, EFI_EVENT *event) {
  EFI_STATUS status;
  if (take_failure(Service::CreateEvent, &status)) return status;
  if (event == nullptr) return EFI_INVALID_PARAMETER;
  EXPECT_EQ(type, EVT_TIMER) << "the fake has timer events only";
  EXPECT_EQ(notify, nullptr) << "the fake's timers have no notification function";
  *event = new_event_handle();
  // A new timer is unarmed, so a wait on it alone before SetTimer fails the test.
  events().timers[*event] = Timer{};
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI fake_set_timer(EFI_EVENT event, EFI_TIMER_DELAY type, UINT64 trigger) {
  events().timer_calls.push_back({event, type, trigger});
  EFI_STATUS status;
  if (take_failure(Service::SetTimer, &status)) return status;
  auto found = events().timers.find(event);
  if (found == events().timers.end()) {
    ADD_FAILURE() << "SetTimer on an event that is not open";
    return EFI_INVALID_PARAMETER;
  }
  // Setting an armed timer again replaces its trigger. Periodic timers are armed like relative
  // ones and also fire once, as the wait disarms them.
  found->second = Timer{type != TimerCancel, trigger};
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI fake_wait_for_event(UINTN count, EFI_EVENT *list, UINTN *index) {
  if (count == 0 || list == nullptr || index == nullptr) return EFI_INVALID_PARAMETER;
  EventState &s = events();
  // Copies the handles, as the caller's array may be gone when a test looks.
  s.wait_calls.emplace_back(list, list + count);
  EFI_STATUS status;
  if (take_failure(Service::WaitForEvent, &status)) return status;
  // A queued key beats the timers wherever it stands in the list. It stays queued until
  // ReadKeyStroke takes it.
  for (UINTN i = 0; i < count; ++i) {
    if (list[i] == &key_event_object && !s.keys.empty()) {
      *index = i;
      return EFI_SUCCESS;
    }
  }
  bool found = false;
  UINTN earliest = 0;
  for (UINTN i = 0; i < count; ++i) {
    auto timer = s.timers.find(list[i]);
    if (timer == s.timers.end() || !timer->second.armed) continue;
    // Triggers of 500 and 300 select the second; equal ones keep the lower index. Testing found
    // first also matters because operator[] would add an entry for a list[0] that is no timer, and
    // it would then be reported as open.
    if (!found || timer->second.trigger < s.timers[list[earliest]].trigger) earliest = i;
    found = true;
  }
  if (!found) {
    // Fails the test instead of hanging it.
    ADD_FAILURE() << "WaitForEvent would wait for ever";
    return EFI_DEVICE_ERROR;
  }
  // The trigger is taken as a span from this wait: 10000000 moves the clock on by one second.
  s.clock_100ns += s.timers[list[earliest]].trigger;
  s.timers[list[earliest]].armed = false;
  *index = earliest;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI fake_close_event(EFI_EVENT event) {
  EFI_STATUS status;
  if (take_failure(Service::CloseEvent, &status)) return status;
  if (events().timers.erase(event) == 0) {
    ADD_FAILURE() << "CloseEvent of an event that is not open";
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI fake_read_key_stroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *self, EFI_INPUT_KEY *key) {
  EFI_STATUS status;
  if (take_failure(Service::ReadKeyStroke, &status)) return status;
  EXPECT_EQ(self, &con_in()) << "ReadKeyStroke called with another protocol instance";
  if (key == nullptr) return EFI_INVALID_PARAMETER;
  if (events().keys.empty()) return EFI_NOT_READY;
  *key = events().keys.front();
  events().keys.pop_front();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI fake_stall(UINTN microseconds) {
  EFI_STATUS status;
  if (take_failure(Service::Stall, &status)) return status;
  // A Stall failed on demand returns before this, so it is neither recorded nor timed.
  events().stall_calls.push_back(microseconds);
  // One microsecond is 10 units, so Stall(1000) adds 10000.
  events().clock_100ns += static_cast<uint64_t>(microseconds) * 10;
  return EFI_SUCCESS;
}

// Replacing the state forgets events that are still open, so a leak report has to be taken before
// the next reset.
void reset_events() {
  events() = EventState{};
  EFI_BOOT_SERVICES &bs = boot_table();
  bs.CreateEvent = fake_create_event;
  bs.SetTimer = fake_set_timer;
  bs.WaitForEvent = fake_wait_for_event;
  bs.CloseEvent = fake_close_event;
  bs.Stall = fake_stall;
  con_in().ReadKeyStroke = fake_read_key_stroke;
  con_in().WaitForKey = &key_event_object;
}

void report_events(std::string &report) {
  if (!events().timers.empty()) report += std::to_string(events().timers.size()) + " event(s) still open\n";
}

}  // namespace

FAKE_UEFI_EXTENSION(events, reset_events, report_events);

void push_key(EFI_INPUT_KEY key) { events().keys.push_back(key); }
size_t keys_left() { return events().keys.size(); }
EFI_EVENT wait_for_key_event() { return &key_event_object; }
uint64_t elapsed_microseconds() { return events().clock_100ns / 10; }
const std::vector<TimerCall> &timer_calls() { return events().timer_calls; }
const std::vector<std::vector<EFI_EVENT>> &wait_calls() { return events().wait_calls; }
const std::vector<UINTN> &stall_calls() { return events().stall_calls; }
size_t open_events() { return events().timers.size(); }

}  // namespace fake_uefi
