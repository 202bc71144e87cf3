// Quoting for a POSIX shell: the fix lines the Linux audit prints are pasted by an administrator
// into a root shell, so a path must reach the command as one word, with nothing in it expanded.
#pragma once

#include <string>

namespace kx {

// The text as one word of a POSIX shell: in single quotes, inside which the shell expands
// nothing; a single quote of its own ends the quoting, is escaped and opens it again:
//   /opt/kx          '/opt/kx'
//   (empty)          ''
//   /opt/my kx       '/opt/my kx'
//   /opt/$HOME`id`   '/opt/$HOME`id`'      no expansion, no command substitution
//   /opt/it's        '/opt/it'\''s'
std::string shellQuoted(const std::string& word);

} // namespace kx
