#pragma once

namespace belvix {
// Sleeps the calling thread for one second (the pause poll).
void sleepOneSecond();
}  // namespace belvix
