// What a print job carries to the print system besides its pages.
#pragma once

#include <string>
#include <utility>
#include <vector>

class QPrinter;

// Options of a job as names and values, as the print system's queues take them.
using TJobOptions = std::vector<std::pair<std::string, std::string>>;

// The options that make a job on the queue Printer colour or grey, whatever the queue's own
// default: the colour mode, and the queue's colour model of that kind where its printer
// description has one.
TJobOptions ColourJobOptions(const std::string& printer, bool colour);

// The option that makes a job portrait, whatever the queue's own default orientation: without
// it a queue whose default is landscape turns the page.
TJobOptions PortraitJobOptions();

// Why the queue Printer takes no jobs at present, in the print server's words; empty when it
// takes them, or when the server cannot tell.
std::string QueueRefusal(const std::string& printer);

// Why the print server refused the last job a printer handed it, in the server's words; empty
// when it took the job. Asked right after the printer's painter ends, before anything else
// speaks to the print server.
std::string LastJobRefusal();

// Hands Options to the job Printer starts next, in place of the same names given before. A
// printer that writes a file of its own has no use for them and is left as it is.
void SetJobOptions(QPrinter& printer, const TJobOptions& options);
