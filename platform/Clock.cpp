/*
 * The sleep can overrun one second when the scheduler is busy.
 */
#include "platform/Clock.h"

#include <chrono>
#include <thread>

namespace belvix {
void sleepOneSecond() { std::this_thread::sleep_for(std::chrono::seconds(1)); }
}  // namespace belvix
