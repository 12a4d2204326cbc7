#pragma once
// Parsing a command line the same way in every rm46sim command: --help exits 0 through CLI11,
// any parse error is printed and gives the command's bad-input status.
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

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

// The words of the command line (argv[0] first) with `option`'s optional number joined to it.
// CLI11 gives an option whose value may be left out the next word whatever it is, so
// "--pty-wait IMAGE" would take the image for its number. Here the next word is the value only when
// it looks like a number (sign, digits, a point, an exponent: a bad one is still refused by the
// option's own check); a bare option gets `bare`. Words after "--" are left alone.
inline std::vector<std::string> joinOptionalNumber(int argc, char** argv, std::string_view option,
                                                   std::string_view bare) {
  static const std::regex number(R"([+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?)");
  std::vector<std::string> out{argc > 0 ? argv[0] : ""};
  bool positional = false;
  for (int i = 1; i < argc; ++i) {
    std::string word = argv[i];
    if (positional || word != option) {
      positional = positional || word == "--";
      out.push_back(word);
    } else if (i + 1 < argc && std::regex_match(argv[i + 1], number)) {
      out.push_back(word + "=" + argv[++i]);
    } else {
      out.push_back(word + "=" + std::string(bare));
    }
  }
  return out;
}

}  // namespace rm46::cli
