// Detached Ed25519 signatures of released files.
//
// A release file at an address comes with its signature at the address
// plus ".sig": the 64 raw bytes of an Ed25519 signature over the whole
// file, made with the publisher's private key.  The publisher's public key
// is built into the programs (base/publisher-key.h).
#pragma once

#include <string>

inline constexpr size_t kSignatureSize = 64;

// The publisher's key built into this program: the base64 form of its 32
// raw bytes, "" when the build names none (then nothing verifies).
std::string built_in_publisher_key();

// Whether `public_key_base64` is a key anything can be verified with (the
// base64 form of 32 raw bytes).
bool publisher_key_usable(const std::string &public_key_base64);

// Whether `signature` is a valid signature of the file's contents under the
// public key `public_key_base64` (base64 of the key's 32 raw bytes).
// False, with *error saying why, for a wrong-sized signature, a key that
// does not decode, an unreadable file or a signature that does not verify.
bool verify_file_signature(const std::string &path, const std::string &signature,
                           const std::string &public_key_base64, std::string *error);
