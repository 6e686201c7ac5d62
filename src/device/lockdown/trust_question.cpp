#include "device/lockdown/trust_question.h"

#include <algorithm>
#include <thread>

namespace trust_question {
namespace {

using lockdown_errors::LockdownError;

constexpr auto ASK_AGAIN_AFTER = std::chrono::seconds(1);

}  // namespace

Clock::time_point deadline_after(double seconds) {
    return Clock::now() +
           std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::max(0.0, seconds)));
}

void ask_until_answered(Clock::time_point deadline, const std::string& what, const Attempt& attempt) {
    for (;;) {
        const auto refused = attempt();
        if (!refused) return;
        if (refused->error == LockdownError::PairingDialogResponsePending && Clock::now() + ASK_AGAIN_AFTER <= deadline) {
            std::this_thread::sleep_for(ASK_AGAIN_AFTER);
            continue;
        }
        lockdown_errors::fail(what, *refused);
    }
}

void open_session(Clock::time_point deadline, const std::string& what, const Attempt& start_session,
                  const std::function<void()>& pair_anew) {
    bool paired_again = false;
    ask_until_answered(deadline, what, [&]() -> lockdown_errors::Outcome {
        auto refused = start_session();
        if (!refused || refused->error != LockdownError::InvalidHostID || paired_again) return refused;
        paired_again = true;
        pair_anew();
        return start_session();
    });
}

}  // namespace trust_question
