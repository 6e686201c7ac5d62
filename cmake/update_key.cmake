# The update signing key a build is given: base64 of the 32 raw bytes of an
# Ed25519 public key (44 characters, one "=" of padding), or nothing.
function(tarvisk_check_update_key key)
  if(key STREQUAL "")
    return()
  endif()
  # 42 free characters, then one whose low bits are zero (32 bytes end
  # there), then the padding: exactly the canonical encodings of 32 bytes.
  if(NOT key MATCHES "^[A-Za-z0-9+/][A-Za-z0-9+/][A-Za-z0-9+/][A-Za-z0-9+/][A-Za-z0-9+/][A-Za-z0-9+/][A-Za-z0-9+/][A-Za-z0-9+/][A-Za-z0-9+/][A-Za-z0-9+/][A-Za-z0-9+/][A-Za-z0-9+/][A-Za-z0-9+/][A-Za-z0-9+/][A-Za-z0-9+/][A-Za-z0-9+/][A-Za-z0-9+/][A-Za-z0-9+/][A-Za-z0-9+/][A-Za-z0-9+/][A-Za-z0-9+/][A-Za-z0-9+/][A-Za-z0-9+/][A-Za-z0-9+/][A-Za-z0-9+/][A-Za-z0-9+/][A-Za-z0-9+/][A-Za-z0-9+/][A-Za-z0-9+/][A-Za-z0-9+/][A-Za-z0-9+/][A-Za-z0-9+/][A-Za-z0-9+/][A-Za-z0-9+/][A-Za-z0-9+/][A-Za-z0-9+/][A-Za-z0-9+/][A-Za-z0-9+/][A-Za-z0-9+/][A-Za-z0-9+/][A-Za-z0-9+/][A-Za-z0-9+/][AEIMQUYcgkosw048]=$")
    message(FATAL_ERROR "TARVISK_UPDATE_PUBLIC_KEY is not an Ed25519 public key: give the base64 of its 32 raw bytes "
                        "(44 characters ending in '='), as scripts/sign-update prints it.")
  endif()
endfunction()

# Run as a script: cmake -DKEY=... -P cmake/update_key.cmake
if(CMAKE_SCRIPT_MODE_FILE AND DEFINED KEY)
  tarvisk_check_update_key("${KEY}")
endif()
