#include "PrintJob.h"

#include <QPrintEngine>
#include <QPrinter>
#include <QStringList>

#include <cups/cups.h>
#include <cups/ppd.h>
#include <iterator>
#include <unistd.h>
#include <vector>

namespace {

// The property under which Qt's print engine for CUPS keeps the job's further options, as
// name, value, name, value.
const auto CupsOptionsKey = QPrintEngine::PrintEnginePropertyKey(0xfe00);

// The colour models of printer descriptions, of each kind, the usual first.
const std::vector<const char*> ColourModels{"RGB",  "CMYK", "Color", "RGBA",
                                           "RGBW", "CMY",  "KCMY",  "FullColor"};
const std::vector<const char*> GreyModels{"Gray", "Grayscale", "Mono", "Monochrome", "Black",
                                          "KGray"};

// The queue's colour model of the kind asked for; empty when its description has none (a queue
// without a description, or one without a colour model choice).
std::string QueueColourModel(const std::string& printer, bool colour) {
    if (printer.empty()) return {};
    // The printer description interface is the only one that tells a queue's own choices; it
    // stays in the library, marked as old.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    const char* file = cupsGetPPD2(CUPS_HTTP_DEFAULT, printer.c_str());
    if (!file) return {};
    const std::string copy = file; // a temporary copy the library made for this call
    ppd_file_t* ppd = ppdOpenFile(copy.c_str());
    unlink(copy.c_str());
    if (!ppd) return {};
    std::string model;
    if (ppd_option_t* option = ppdFindOption(ppd, "ColorModel")) {
        for (const char* name : colour ? ColourModels : GreyModels) {
            if (ppd_choice_t* choice = ppdFindChoice(option, name)) {
                model = choice->choice;
                break;
            }
        }
    }
    ppdClose(ppd);
#pragma GCC diagnostic pop
    return model;
}

// The queue's own name: a name of the print system's dialogs may carry an instance after "/".
std::string QueueName(const std::string& printer) {
    return printer.substr(0, printer.find('/'));
}

} // namespace

TJobOptions PortraitJobOptions() {
    return {{"orientation-requested", "3"}};
}

std::string QueueRefusal(const std::string& printer) {
    const std::string queue = QueueName(printer);
    if (queue.empty()) return {};
    char uri[HTTP_MAX_URI];
    if (httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost",
                         ippPort(), "/printers/%s", queue.c_str()) != HTTP_URI_STATUS_OK)
        return {};
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    static const char* const wanted[] = {"printer-is-accepting-jobs", "printer-state-message",
                                         "printer-state-reasons"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  int(std::size(wanted)), nullptr, wanted);
    ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
    if (!response) return {};
    std::string reason;
    ipp_attribute_t* accepting =
        ippFindAttribute(response, "printer-is-accepting-jobs", IPP_TAG_BOOLEAN);
    if (accepting && !ippGetBoolean(accepting, 0)) {
        if (ipp_attribute_t* m = ippFindAttribute(response, "printer-state-message", IPP_TAG_ZERO))
            if (const char* text = ippGetString(m, 0, nullptr)) reason = text;
        // A server that gives no words for it still names the state.
        if (reason.empty())
            if (ipp_attribute_t* r =
                    ippFindAttribute(response, "printer-state-reasons", IPP_TAG_ZERO))
                if (const char* keyword = ippGetString(r, 0, nullptr)) reason = keyword;
        if (reason.empty()) reason = "not accepting jobs";
    }
    ippDelete(response);
    return reason;
}

std::string LastJobRefusal() {
    if (cupsLastError() <= IPP_STATUS_OK_EVENTS_COMPLETE) return {};
    const char* text = cupsLastErrorString();
    return text && *text ? text : ippErrorString(cupsLastError());
}

TJobOptions ColourJobOptions(const std::string& printer, bool colour) {
    TJobOptions options{{"print-color-mode", colour ? "color" : "monochrome"}};
    const std::string model = QueueColourModel(printer, colour);
    if (!model.empty()) options.emplace_back("ColorModel", model);
    return options;
}

void SetJobOptions(QPrinter& printer, const TJobOptions& options) {
    if (printer.outputFormat() != QPrinter::NativeFormat || !printer.printEngine()) return;
    QStringList list = printer.printEngine()->property(CupsOptionsKey).toStringList();
    for (const auto& [name, value] : options) {
        const QString n = QString::fromStdString(name), v = QString::fromStdString(value);
        int at = -1;
        for (int i = 0; i + 1 < list.size(); i += 2)
            if (list[i] == n) at = i;
        if (at >= 0)
            list[at + 1] = v;
        else
            list << n << v;
    }
    printer.printEngine()->setProperty(CupsOptionsKey, list);
}
