// Finds an installed locale whose decimal separator is a comma, and switches
// the process to a locale for one scope, so the writers can be shown to
// print in the POSIX format whatever locale the process runs in.
#pragma once

#include <clocale>
#include <cstdio>
#include <optional>
#include <string>

namespace korvat::test {

// The first locale listed by `locale -a` that prints 0.5 as "0,5".
inline std::optional<std::string> comma_locale() {
  std::optional<std::string> found;
  FILE* list = ::popen("locale -a 2>/dev/null", "r");
  if (list == nullptr) return found;
  char name[256];
  while (!found && std::fgets(name, sizeof name, list) != nullptr) {
    std::string n(name);
    while (!n.empty() && (n.back() == '\n' || n.back() == '\r')) n.pop_back();
    if (n.empty() || std::setlocale(LC_NUMERIC, n.c_str()) == nullptr) continue;
    char probe[8];
    std::snprintf(probe, sizeof probe, "%.1f", 0.5);
    if (std::string(probe) == "0,5") found = n;
  }
  ::pclose(list);
  std::setlocale(LC_NUMERIC, "C");
  return found;
}

// Sets LC_ALL to the named locale for the scope; back to "C" afterwards.
class scoped_locale {
 public:
  explicit scoped_locale(const std::string& name) { std::setlocale(LC_ALL, name.c_str()); }
  ~scoped_locale() { std::setlocale(LC_ALL, "C"); }
  scoped_locale(const scoped_locale&) = delete;
  scoped_locale& operator=(const scoped_locale&) = delete;
};

}  // namespace korvat::test
