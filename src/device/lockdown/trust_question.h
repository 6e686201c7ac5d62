#pragma once
// Opening a lockdown session while the phone may ask "Доверять этому
// компьютеру?", the same on both device libraries: a request the phone
// answers with PairingDialogResponsePending is asked again once a second
// until the pairing time-out, as pymobiledevice3 does (lockdown.py,
// _request_pair) and go-ios looks for (ios/pair.go, isPairingDialogOpen);
// a record the phone no longer knows (InvalidHostID, after "Reset Location
// & Privacy" or a restore) is made anew once, which asks the question again.

#include <chrono>
#include <functional>
#include <string>

#include "device/lockdown/lockdown_errors.h"

namespace trust_question {

using Clock = std::chrono::steady_clock;
// One request to the phone, and what it said.
using Attempt = std::function<lockdown_errors::Outcome()>;

// The moment a wait of `seconds` from now ends (none when not positive).
Clock::time_point deadline_after(double seconds);

// Asks until the phone answers, again while the trust question waits and
// the next try still comes before `deadline`; then fails as the phone said,
// in the words "<what>: <said>".
void ask_until_answered(Clock::time_point deadline, const std::string& what, const Attempt& attempt);

// Starts the session on the record at hand; when the phone does not know it,
// `pair_anew` makes a new one (asking through ask_until_answered) and the
// session is started once more.
void open_session(Clock::time_point deadline, const std::string& what, const Attempt& start_session,
                  const std::function<void()>& pair_anew);

}  // namespace trust_question
