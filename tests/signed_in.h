#pragma once
// The Apple ID signed in the way the program finds it at start: it asks the
// tool for the session it keeps. A scripted tool is told to say it has one.

#include <string>

#include "fakes/scripted_runner.h"
#include "features/apple_id.h"
#include "test_support.h"

namespace test_support {

// What ipatool's "auth info" prints for a kept session.
inline void keep_session(fakes::ScriptedRunner& runner, const std::string& email = "anna@example.com") {
    runner.script("auth info", {R"({"level":"info","email":")" + email + R"(","success":true})"});
}

// True once the Apple ID has found the session and says it is signed in.
inline bool sign_in_from_session(workflow::AppleId& apple_id) {
    apple_id.check_login();
    return wait_until([&] { return apple_id.signed_in(); });
}

}  // namespace test_support
