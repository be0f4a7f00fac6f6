// The identifiers of the window's screens (the items of its tab view) and of
// the results table's columns, named once for the window layout, the
// controller, the screenshot tour and the tests.
#pragma once

#include <QLatin1String>

namespace belvix::app {

namespace screen {
inline constexpr QLatin1String kHome{"0"};     // choose the document
inline constexpr QLatin1String kRepair{"1"};   // the run under way
inline constexpr QLatin1String kResults{"2"};  // the salvaged files
inline constexpr QLatin1String kSaving{"3"};   // the copy under way
}  // namespace screen

namespace column {
inline constexpr QLatin1String kNumber{"1"};
inline constexpr QLatin1String kName{"2"};
inline constexpr QLatin1String kSize{"3"};
inline constexpr QLatin1String kKind{"kind"};
inline constexpr QLatin1String kLayer{"layer"};  // the layer a layer or mask file holds
}  // namespace column

}  // namespace belvix::app
