#pragma once
// What makes a file the same file to its user besides its bytes: its owner, group, mode and
// extended attributes (an access list too, which some file systems keep as one), given to a new
// file that is to take its place.
namespace tessaro::files {

// Gives the new file (its descriptor) the original's owner, group, mode and extended attributes, so
// that it ends with exactly those (but for the original's naming of a rewrite journal of its own,
// journal_places.h), the mode as the file system shows it; false when one of them cannot be given
// (the new file may then hold some of them). A mode the new file already shows is not set, so that a
// drive that keeps no modes, and refuses to be given one, takes a new file. Never throws.
bool carryAttributes(int original, int replacement) noexcept;

}  // namespace tessaro::files
