// The field tokenizer of the installer: splits a text at a delimiter, keeping delimiters that
// stand between quote characters.
#pragma once

#include <string>

class TpLoader {
public:
    // A delimiter of 0 becomes "^".
    explicit TpLoader(char delimiter);

    char Delimiter;
    // False: a token that begins with the quote character loses its first and last character.
    bool KeepQuotes = false;
    // 0: no quoting.
    char QuoteChar = 0;

    void SetText(const std::string& text);
    // The next field; '' once the text is used up. A text ending in a delimiter yields no
    // empty last field.
    std::string NextToken();
    bool HasMore() const { return FPosition <= FLength; }

private:
    std::string FText;
    int FPosition = 1; // 1-based index of the next character
    int FLength = 0;
};
