#pragma once
// libimobiledevice's lockdownd_error_t codes as the refusals both device
// libraries tell apart (device/lockdown/lockdown_errors.h).

#include <libimobiledevice/lockdown.h>

#include "device/lockdown/lockdown_errors.h"

namespace device_imd {

// The refusal behind `code`, named as the phone named it when the library
// knows the word; otherwise its code ("lockdownd error -23").
lockdown_errors::Refusal refusal_of(lockdownd_error_t code);
// Nothing for success.
lockdown_errors::Outcome outcome_of(lockdownd_error_t code);

}  // namespace device_imd
