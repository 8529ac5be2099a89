// Self-running tales: a copy of the player's program file with a tale appended and a 15-byte
// trailer ("VIMBRA_TALE" and the tale's offset) that the copy finds at its own end.
#pragma once

#include <cstdint>
#include <string>

// The trailer that ends a self-running tale.
constexpr int TaleTrailerSize = 15;
constexpr const char* TaleExeMagic = "VIMBRA_TALE";    // the one that is written
constexpr const char* TaleExeMagicOld = "VIMBRA_MESE"; // also accepted when reading

// Looks for a tale appended to ProgramFile. When its last 15 bytes hold one of the two magics
// (exact case) and the offset, AttachedTale becomes that file, open for reading and positioned
// at the offset; otherwise AttachedTale is nullptr. Returns whether it was set.
bool CheckAttachedTale(const std::string& programFile);

// Closes AttachedTale when it is open.
void FreeAttachedTale();

// The self-running tale made from TaleFile: the same path without its extension.
std::string TaleExeName(const std::string& taleFile);

// Writes the self-running tale of TaleFile (a full path) beside it: ProgramFile, the tale and
// the trailer, made executable. The file has no name until it is whole, so a make that fails
// or is killed leaves nothing behind, and an earlier self-running tale of the target's name is
// replaced only by a whole one. Raises an Exception naming the target and the reason, with
// nothing written, when TaleFile is not a tale, when the target would be the tale itself, a
// folder, the running program or any existing file other than a self-running tale, or when a
// file cannot be read or written. Returns the target's path.
std::string MakeTaleExe(const std::string& taleFile, const std::string& programFile);
std::string MakeTaleExe(const std::string& taleFile);
