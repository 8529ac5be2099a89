// The field tokenizer with quoted delimiters.
#include "ploader.h"

TpLoader::TpLoader(char delimiter) : Delimiter(delimiter == 0 ? '^' : delimiter) {}

void TpLoader::SetText(const std::string& text) {
    FText = text;
    FLength = static_cast<int>(text.size());
    FPosition = 1;
}

std::string TpLoader::NextToken() {
    if (FPosition > FLength) return std::string();
    const int start = FPosition;
    int count = 0;
    bool inQuotes = false;
    while (FPosition <= FLength) {
        const char c = FText[static_cast<size_t>(FPosition - 1)];
        // A quote character flips the quoted state and stays in the token, so with QuoteChar '"'
        // the text "a^b"^c yields a^b after stripping, then c; the closing delimiter is consumed
        // but left out.
        if (QuoteChar != 0 && c == QuoteChar) {
            inQuotes = !inQuotes;
            ++count;
            ++FPosition;
        } else if (c == Delimiter && !inQuotes) {
            ++FPosition;
            break;
        } else {
            ++count;
            ++FPosition;
        }
    }
    std::string token = FText.substr(static_cast<size_t>(start - 1), static_cast<size_t>(count));
    // Stripping drops the first and last character whatever the last one is, so "ab yields a and a
    // lone quote yields an empty token.
    if (!KeepQuotes && QuoteChar != 0 && !token.empty() && token[0] == QuoteChar)
        token = token.size() >= 2 ? token.substr(1, token.size() - 2) : std::string();
    return token;
}
