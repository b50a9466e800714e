/*
 * Zeroes a secret string's bytes with explicit_bzero, then clears it.
 */
#include "platform/ports/secret_wipe.h"

#include <string.h>

namespace quorvo::platform {

void wipe(std::string& secret) {
  explicit_bzero(secret.data(), secret.size());
  secret.clear();
}

}  // namespace quorvo::platform
