#pragma once
// The `rm46sim sweep` and `rm46sim sweep-merge` subcommands; argv[0] is the subcommand's name.
namespace rm46::sweep {
int sweepMain(int argc, char** argv);
int mergeMain(int argc, char** argv);
}  // namespace rm46::sweep
