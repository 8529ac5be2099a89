// What a page record holds as stored: its figures' picture files in stacking order and its
// text, read from the record's content stream as a tale file carries it.
#pragma once

#include "F_Streams.h"
#include "Streams.h"
#include "xTale.h"

#include <ostream>
#include <string>
#include <vector>

struct TStoredPage {
    std::vector<std::string> Figures;
    std::string Text;
    bool operator==(const TStoredPage&) const = default;
};

inline TStoredPage StoredPage(const TPageRec& page) {
    TStoredPage stored;
    TMemoryStream s;
    if (page.Content.Size() > 0) s.WriteBuffer(page.Content.Memory(), page.Content.Size());
    s.SetPosition(0);
    while (s.Position() < s.Size()) {
        const TTag tag = ReadTag(s);
        std::string value;
        if (tag == "!PICT") {
            TFigure f;
            f.ReadRecord(s);
            stored.Figures.push_back(f.FFile);
        } else if (tag == "!TEXT") {
            ReadStr(s, stored.Text);
        } else if (tag == "!SND_") {
            ReadStr(s, value);
        } else {
            break;
        }
    }
    return stored;
}

inline std::ostream& operator<<(std::ostream& out, const TStoredPage& p) {
    out << "{";
    for (const std::string& f : p.Figures)
        out << f << " ";
    return out << "\"" << p.Text << "\"}";
}
