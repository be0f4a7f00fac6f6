// Names as the terminal shows them, quoted the way ls quotes them (its
// "shell-escape" style): as they are when they hold nothing special;
// 'in single quotes' when they hold blanks or characters a shell treats
// specially; $'with escapes' when they hold control characters or bytes
// that are not UTF-8, which are never sent to the terminal raw.
// Either way the result can be pasted back into a shell.
#pragma once

#include <string>

namespace belvix::cli {

std::string quotedName(const std::string& name);

// Text that is not a file name (a layer name) as it is, unless it holds
// control characters or bytes that are not UTF-8: then as quotedName.
std::string shownText(const std::string& text);

}  // namespace belvix::cli
