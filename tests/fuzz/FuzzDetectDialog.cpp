// SPDX-License-Identifier: MIT
// Drives the device selection dialog through detections and "Go" clicks, with a device
// library whose answers come from the fuzzer. Under AddressSanitizer an overread of the
// name buffer aborts at once; the checks below catch a wrong line count, a line that
// describes the wrong index, a name taken beyond its reported length or the capacity,
// a failed query shown as an answer, and a slot counted compatible for anything but a
// successful query with a product id of exactly 0x8002.
#include "ScriptedDeviceLibrary.h"

#include <DetectUnit.h>

#include <QApplication>
#include <QListWidget>
#include <QPlainTextEdit>

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

QApplication *application = nullptr;
TDetectForm *dialog = nullptr;
int beeps = 0;

const QString NoDevice = QStringLiteral("<no device at this index>");
const QString NoAnswer = QStringLiteral("<no answer from this device>");
const QString NotForThisSample = QStringLiteral(" <not for this sample>");
const QString SelectText = QStringLiteral("Select the device you want to work with and click Go.");
const QString NoCompatibleText =
    QStringLiteral("No compatible devices found; your device may not be installed, or may not "
                   "be installed properly. Click Redetect to check again.");

[[noreturn]] void fail(const char *what, int index) {
    std::fprintf(stderr, "fuzz_detect_dialog: %s (index %d)\n", what, index);
    std::abort();
}

void check(bool holds, const char *what, int index = -1) {
    if (!holds) {
        fail(what, index);
    }
}

// Product ids near the one that matters are far likelier than chance would make them.
uint32_t consumeProductId(FuzzedDataProvider &data) {
    switch (data.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
        return CompatibleProductId;
    case 1:
        return CompatibleProductId | (1u << data.ConsumeIntegralInRange<unsigned>(16, 31));
    case 2:
        return CompatibleProductId ^ (1u << data.ConsumeIntegralInRange<unsigned>(0, 15));
    default:
        return data.ConsumeIntegral<uint32_t>();
    }
}

// Lengths around the capacity, and anything up to the largest.
uint32_t consumeNameLength(FuzzedDataProvider &data) {
    switch (data.ConsumeIntegralInRange<int>(0, 2)) {
    case 0:
        return data.ConsumeIntegralInRange<uint32_t>(0, 256);
    case 1:
        return data.ConsumeIntegralInRange<uint32_t>(250, 300);
    default:
        return data.ConsumeIntegral<uint32_t>();
    }
}

scripted_library::Script consumeScript(FuzzedDataProvider &data) {
    scripted_library::Script script;
    script.deviceMask = data.ConsumeIntegral<uint32_t>();
    for (auto &answer : script.answers) {
        answer.status = data.ConsumeBool() ? 0u : data.ConsumeIntegral<uint32_t>();
        answer.writesProductId = data.ConsumeIntegralInRange<int>(0, 7) != 0;
        answer.productId = consumeProductId(data);
        answer.writesNameLength = data.ConsumeIntegralInRange<int>(0, 7) != 0;
        answer.nameLength = consumeNameLength(data);
        answer.nameBytes = data.ConsumeRandomLengthString(300);
    }
    return script;
}

bool expectedCompatible(const scripted_library::QueryAnswer &answer) {
    // A query that failed, or wrote no product id, has not said that the board is
    // compatible.
    return answer.status == 0 && answer.writesProductId && answer.productId == CompatibleProductId;
}

void checkLine(const scripted_library::Script &script, const scripted_library::QueryCall *query,
               int index) {
    const QString line = dialog->DeviceList->item(index)->text();
    const QString prefix = QString::number(index) + QStringLiteral(": ");
    check(line.startsWith(prefix), "the line does not start with its index", index);
    const QString text = line.mid(prefix.size());
    const auto slot = static_cast<std::size_t>(index);
    if (query == nullptr) {
        check(text == NoDevice, "an index without a device is not shown as such", index);
        check(CompatibleSlots[slot] == 0, "an index without a device counts as compatible", index);
        return;
    }
    const scripted_library::QueryAnswer &answer = script.answers[slot];
    if (answer.status != 0) {
        check(text == NoAnswer, "a failed query is not shown as no answer", index);
        check(CompatibleSlots[slot] == 0, "a failed query counts as compatible", index);
        return;
    }
    const bool compatible = expectedCompatible(answer);
    check(CompatibleSlots[slot] == (compatible ? 1 : 0),
          "the slot's compatibility does not follow the full 32-bit product id", index);
    QString name = text;
    if (!compatible) {
        check(text.endsWith(NotForThisSample), "an incompatible board lacks its note", index);
        name.chop(NotForThisSample.size());
    }
    check(name.size() <= 256, "the name is longer than the buffer", index);
    if (answer.writesNameLength) {
        const auto shown = static_cast<qsizetype>(std::min<uint32_t>(answer.nameLength, 256));
        check(name.size() == shown, "the name is not as long as the length reported", index);
    }
    // What the library wrote is shown byte for byte, as far as the reported length goes.
    const auto written = std::min(static_cast<qsizetype>(query->bytesWritten), name.size());
    check(name.left(written) ==
              QString::fromLatin1(answer.nameBytes.data(), static_cast<qsizetype>(written)),
          "the name is not the bytes the library wrote", index);
}

void checkDetection(const scripted_library::Script &script, int getDevicesBefore,
                    std::size_t queriesBefore) {
    const scripted_library::Log &log = scripted_library::log();
    check(log.getDevicesCalls == getDevicesBefore + 1, "GetDevices not called exactly once");
    check(log.otherCalls == 0, "a detection configured, read or wrote a board");
    check(dialog->DeviceList->count() == 8, "a detection did not leave exactly eight lines");
    check(dialog->DeviceList->selectedItems().isEmpty(), "a line is selected after a detection");

    std::size_t next = queriesBefore;
    bool found = false;
    for (int index = 0; index < 8; ++index) {
        const scripted_library::QueryCall *query = nullptr;
        if ((script.deviceMask >> index) & 1u) {
            check(next < log.queries.size(), "a reported index was not queried", index);
            query = &log.queries[next++];
            check(query->deviceIndex == index, "queries out of index order", index);
            check(query->capacityOnEntry == 256, "the capacity passed is not 256", index);
            check(query->reservedNull, "the reserved arguments are not null", index);
            found = found || expectedCompatible(script.answers[static_cast<std::size_t>(index)]);
        }
        checkLine(script, query, index);
    }
    check(next == log.queries.size(), "an index was queried that was not reported");
    check(dialog->StatusMemo->toPlainText() == (found ? SelectText : NoCompatibleText),
          "the status text does not match what was found");
}

// Selects a line (or none) and clicks "Go": accepted exactly on a compatible line.
void clickGo(FuzzedDataProvider &data) {
    const int line = data.ConsumeIntegralInRange<int>(-1, 7);
    dialog->setResult(ModalResultNone);
    dialog->SelectedDevice = -100;
    if (line < 0) {
        dialog->DeviceList->clearSelection();
    } else {
        dialog->DeviceList->setCurrentRow(line);
    }
    const int beepsBefore = beeps;
    dialog->GoButton->click();
    const bool accept = line >= 0 && CompatibleSlots[static_cast<std::size_t>(line)] != 0;
    if (accept) {
        check(dialog->result() == ModalResultOk, "Go refused a compatible line", line);
        check(dialog->SelectedDevice == line, "Go accepted another line", line);
        check(beeps == beepsBefore, "Go beeped on a compatible line", line);
    } else {
        check(dialog->result() == ModalResultNone, "Go accepted a wrong line", line);
        check(dialog->SelectedDevice == -100, "Go changed the selection on refusal", line);
        check(beeps == beepsBefore + 1, "Go did not beep on a wrong line", line);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "fuzz_detect_dialog";
    static char *argv[] = {name, nullptr};
    application = new QApplication(argc, argv);
    TDetectForm::SystemBeep = [] { ++beeps; };
    // One dialog for the whole run, as detections replace everything it shows; its own
    // first detection sees no device.
    dialog = new TDetectForm(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    FuzzedDataProvider data(bytes, size);
    const int rounds = data.ConsumeIntegralInRange<int>(1, 4);
    for (int round = 0; round < rounds; ++round) {
        const scripted_library::Script script = consumeScript(data);
        scripted_library::script() = script;
        const int getDevicesBefore = scripted_library::log().getDevicesCalls;
        const std::size_t queriesBefore = scripted_library::log().queries.size();
        dialog->DetectButton->click();
        checkDetection(script, getDevicesBefore, queriesBefore);
        const int clicks = data.ConsumeIntegralInRange<int>(0, 3);
        for (int click = 0; click < clicks; ++click) {
            clickGo(data);
        }
    }
    scripted_library::log().queries.clear();
    // No event loop runs between inputs: what the widgets posted (layout and paint
    // requests) is delivered here, or it would pile up for the whole run.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    return 0;
}
