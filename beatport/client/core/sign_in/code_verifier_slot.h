#pragma once
// codeVerifierSlot: the process-wide text that carries the PKCE code verifier from the authorize URL
// to the code exchange, so that the host can keep it with the URL it shows. Guarded by a mutex.
#include <string>

namespace beatport::codeVerifierSlot {

std::string read();
void write(const std::string& verifier);
void clear();
// The text, leaving the slot empty.
std::string take();

}  // namespace beatport::codeVerifierSlot
