#pragma once
// What pairing with a phone makes on the computer's side: a root and a host
// key with their certificates, and the phone's certificate over the public
// key the phone gave. The record is kept by the system's usbmux service.

#include <string>

namespace device_wire {

struct PairMaterial {
    std::string root_certificate, root_private_key;
    std::string host_certificate, host_private_key;
    std::string device_certificate;
    std::string host_id;
};

// `device_public_key_pem`: the phone's DevicePublicKey (PKCS#1 or SPKI PEM).
// Throws BackendError(PairingFatal) when it is no RSA key.
PairMaterial make_pair_material(const std::string& device_public_key_pem);

}  // namespace device_wire
