// The programs' cursor list: cursors by number, loaded once from the program's resources, with
// the platform's standard cursor for every number that has none loaded.
#pragma once

#include <QCursor>

#include <functional>
#include <optional>
#include <string>
#include <vector>

// Standard cursor numbers of the platform's cursor list.
constexpr int crDefault = 0, crNone = -1, crArrow = -2, crCross = -3, crIBeam = -4,
              crHourGlass = -11, crAppStart = -19, crHandPoint = -21;

struct TCursorResource {
    const char* Name;
    int Number;
};

// The cursor of a resource name; none when it cannot be loaded.
using TCursorLoader = std::function<std::optional<QCursor>(const std::string& resourceName)>;
// Puts each cursor that Loader gives under its number, read when the number is first asked
// for (Loader is kept until then or until ClearCursors); a missing one leaves the standard
// cursor of that number.
void LoadCursors(const TCursorLoader& loader, const std::vector<TCursorResource>& table);
// The loaded cursor of Number, else the platform's standard cursor of that number (the arrow
// for numbers without one).
QCursor GetCursor(int number);
// Empties the cursor list.
void ClearCursors();
