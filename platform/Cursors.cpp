// The cursor list: the loaded cursors by number and the standard cursors behind them.
#include "Cursors.h"

#include <map>

namespace {

// A cursor is read from its resource when its number is first asked for: most of them belong
// to tools the start screen never shows. A number whose resource
// does not load keeps the cursor it had.
struct TPending {
    TCursorLoader Loader;
    std::string Name;
};
struct TCursorList {
    std::map<int, TPending> Pending; // the numbers not asked for yet, with their resources
    std::map<int, QCursor> Loaded;
};

TCursorList& Cursors() {
    static TCursorList cursors;
    return cursors;
}

} // namespace

void LoadCursors(const TCursorLoader& loader, const std::vector<TCursorResource>& table) {
    if (!loader) return;
    for (const TCursorResource& r : table)
        Cursors().Pending[r.Number] = {loader, r.Name};
}

QCursor GetCursor(int number) {
    TCursorList& list = Cursors();
    if (auto p = list.Pending.find(number); p != list.Pending.end()) {
        const TPending pending = std::move(p->second);
        list.Pending.erase(p);
        if (std::optional<QCursor> c = pending.Loader(pending.Name)) list.Loaded[number] = *c;
    }
    if (auto it = list.Loaded.find(number); it != list.Loaded.end()) return it->second;
    static const std::map<int, Qt::CursorShape> standard = {
        {crNone, Qt::BlankCursor},    {crCross, Qt::CrossCursor},
        {crIBeam, Qt::IBeamCursor},   {crHourGlass, Qt::WaitCursor},
        {crAppStart, Qt::BusyCursor}, {crHandPoint, Qt::PointingHandCursor}};
    const auto it = standard.find(number);
    return QCursor(it != standard.end() ? it->second : Qt::ArrowCursor);
}

void ClearCursors() {
    Cursors().Pending.clear();
    Cursors().Loaded.clear();
}
