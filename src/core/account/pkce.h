#pragma once

#include <string>

namespace quorvo::account {

// A fresh PKCE verifier: 32 random bytes as unpadded base64url (43 characters).
std::string makeCodeVerifier();

// The S256 challenge of a verifier: base64url(SHA-256(verifier)) without padding.
std::string codeChallengeS256(const std::string& verifier);

}  // namespace quorvo::account
