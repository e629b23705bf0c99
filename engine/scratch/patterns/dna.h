#pragma once
// A scratch pattern string (its DNA) read into beats and letters.
#include <string>
#include <vector>

namespace tessaro::audio_engine::scratch {

struct DnaLetter {
  // The character's bytes as written.
  std::string text;
  // Letter position 0 (A) to 25 (Z); -1 for R, r and <.
  double target = -1.0;
  // Sound on during the letter's slot (uppercase letters, R and <).
  bool open = true;
  // R or r: the record plays forward at normal speed.
  bool run = false;
  // <: the record plays backward at normal speed.
  bool reverse = false;
};

struct DnaBeat {
  std::vector<DnaLetter> letters;
  // The beat began with '-': its first letter lasts twice as long as each other.
  bool held = false;
};

struct Dna {
  // Never empty; every beat has a letter.
  std::vector<DnaBeat> beats;
};

}  // namespace tessaro::audio_engine::scratch
