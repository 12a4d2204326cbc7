#pragma once
// Parsing a command line the same way in every rm46sim command: --help exits 0 through CLI11,
// any parse error is printed and gives the command's bad-input status.
#include <optional>

#include <CLI/CLI.hpp>

namespace rm46::cli {

// The status to exit with now, or nothing when the options parsed and the command goes on.
inline std::optional<int> parseOrExit(CLI::App& app, int argc, char** argv, int badInput) {
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return badInput;
  }
  return std::nullopt;
}

}  // namespace rm46::cli
