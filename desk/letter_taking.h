// qbr --letters: the letters in QBRLTRS.TXT to standard output, for the
// sysop to print, taken from the file only once the output has them all.
#pragma once

#include <string>

namespace qbr {

// Where the letters a node added while a PDF was drawn wait, safe on the
// disk, while they are moved to the letters file's start; while it is
// there, no run takes letters.
inline constexpr char kLateLettersName[] = "QBRLTRS.NEW";

// How the letters are taken.
struct LetterTaking {
  bool keep = false;  // written out, none taken
  // As a PDF, one letter a page, drawn by qbr-letters-pdf on the paper
  // libpaper names `paper` (empty: the system's paper). Taken only once the
  // whole PDF is written: in one round, as a PDF takes no pages once it is
  // finished; letters added meanwhile stay in the file.
  bool pdf = false;
  std::string paper;
};

// Writes every letter in `dir`'s QBRLTRS.TXT (no dir: the current
// directory's) to standard output and, unless `keep`, leaves the file empty.
// Where the locale's character set is UTF-8 they go out in it, turned from
// the file's CP437; elsewhere as the file's bytes.
// The file is locked as the doors lock it for an append, but only for
// moments, never while the output is written, so no node waits on a slow
// output: a letter a node appends meanwhile goes out too, or stays in the
// file, whole. Nothing is taken when the output fails or the file changed
// under it otherwise, and an output file it wrote to is cut back; a closed
// standard output, or a terminal for a PDF, is refused first. One taker at
// a time, under a lock of its own. No file is no letters. The exit code:
// 0, or 1 with `*complaint` saying what failed.
int TakeLetters(const std::string& dir, const LetterTaking& how, std::string* complaint);

}  // namespace qbr
