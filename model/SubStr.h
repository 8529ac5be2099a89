// Fields of a text split at a separator character, shared by all three programs.
#pragma once

#include <string>

// The N-th field (from 1) between Delim characters; '' when N < 1 or there are fewer fields.
std::string GetField(const std::string& s, int n, char delim);
// 0 for an empty text, else 1 + the number of Delim characters.
int CountFields(const std::string& s, char delim);
// S with Ch put in front until it is at least Len long (Len 0..255).
std::string PadLeft(const std::string& s, int len, char ch);
