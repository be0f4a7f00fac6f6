#pragma once

namespace belvix {
// The cores this process may run on: those of its CPU affinity (as taskset
// or a container's cpuset leave them, and as nproc counts them), else the
// machine's; at least 1.
unsigned usableCores();
}  // namespace belvix
