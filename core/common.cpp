/*
 * Formats version and build number in one private helper, so that the banner and both version
 * texts agree.
 */
#include "core/common.hpp"

#include "core/build.hpp"
#include "core/rewrite.hpp"

namespace tw::common {

namespace {

std::string version_and_build() {
  return std::string(build::Version) + ", build " + std::to_string(build::Build_Number);
}

}  // namespace

void Print_Banner() {
  // The parentheses matter: braces would make the two-character text "H=".
  const std::string rule(72, '=');
  rewrite::New_Line(2);
  rewrite::Put_Line(rule);
  rewrite::Put_Line("Tidewell ticketing system, version " + version_and_build());
  rewrite::New_Line(1);
  rewrite::Put_Line(rule);
  rewrite::New_Line(2);
  rewrite::Flush();
}

std::string Banner_Text() { return "Version " + version_and_build(); }

std::string Version_Build() { return "version " + version_and_build(); }

}  // namespace tw::common
