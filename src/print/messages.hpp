/*
 * Builds the Indonesian texts shown to the cashier. Fixed texts are constants; the others are
 * small functions that put a printer name, address or system detail into a sentence and return a
 * string of their own. Above them, printer_error_text, printer_fault_text and queue_cause_text
 * choose a text from an enum value, and the queue texts reuse the fault and spooler ones so that
 * the same problem reads the same on both routes. Job messages go through job_not_done, which says
 * whether a receipt or the drawer was affected.
 */
#pragma once

// What the cashier reads when printing or the printer settings go wrong.

#include <chrono>
#include <string>
#include <string_view>

#include "platform/printer_ports.hpp"
#include "print/printer_config.hpp"
#include "print/printer_health.hpp"
#include "print/queue_verdict.hpp"

namespace qova::print::messages {

inline constexpr std::string_view TARGET_MISSING = "Pilih atau isi printer terlebih dahulu";
inline constexpr std::string_view PAPER_WIDTH = "Lebar kertas harus 58 atau 80 mm";
inline constexpr std::string_view COPIES = "Jumlah salinan 1 sampai 5";
inline constexpr std::string_view NOT_CONFIGURED = "Printer belum diatur. Buka menu Printer untuk memilih printer.";

inline constexpr std::string_view IMAGE_TOO_LARGE = "Gambar struk terlalu besar";
inline constexpr std::string_view IMAGE_CORRUPT = "Gambar struk rusak";

// Sending to the printer.
inline std::string spooler_not_found(std::string_view printer, std::string_view reason) {
    // The reason ends the sentence; it may be a system detail or, from queue_cause_text, a phrase
    // written here.
    return "printer \"" + std::string(printer) + "\" tidak ditemukan: " + std::string(reason);
}
// Serves both a refused job and a queue that is not accepting jobs.
inline std::string spooler_refused(std::string_view printer) {
    return "printer \"" + std::string(printer) + "\" menolak tugas cetak";
}
inline std::string spooler_write_failed(std::string_view printer) {
    return "gagal mengirim data ke printer \"" + std::string(printer) + "\"";
}
inline std::string port_open_failed(std::string_view port, std::string_view reason) {
    // The reason lands mid-text, before a full stop and the advice to check that the printer is on
    // and paired, so it should carry no full stop of its own.
    return "port " + std::string(port) + " tidak bisa dibuka: " + std::string(reason) +
           ". Pastikan printer menyala dan sudah dipasangkan.";
}
inline std::string send_failed(std::string_view reason) { return "gagal mengirim ke printer: " + std::string(reason); }
inline std::string address_invalid(std::string_view target, std::string_view reason) {
    return "alamat printer tidak valid (" + std::string(target) + "): " + std::string(reason);
}
inline std::string address_not_found(std::string_view target) {
    return "alamat printer tidak ditemukan: " + std::string(target);
}
inline std::string printer_not_answering(std::string_view address, std::string_view reason) {
    return "printer " + std::string(address) + " tidak menjawab: " + std::string(reason);
}

// The cashier is told how long a network printer was given; the text must change with it.
static_assert(platform::NETWORK_SEND_TIMEOUT == std::chrono::seconds(5));

// What went wrong with a printer, in the cashier's words: the kind of printer and the
// kind of failure choose the text, the settings' target and the system's detail fill it.
inline std::string printer_error_text(PrinterKind printer, std::string_view target,
                                      const platform::PrinterError& error) {
    using Kind = platform::PrinterErrorKind;
    const std::string& detail = error.detail;
    // Each inner switch has a default, so a kind of failure not listed for that printer still gets
    // a general text. The outer one has none; the return after it covers a value outside the enum.
    switch (printer) {
        case PrinterKind::System:
            switch (error.kind) {
                case Kind::NotFound:
                    return spooler_not_found(target, detail);
                case Kind::Refused:
                    return spooler_refused(target);
                // The general spooler text names the printer but leaves out the system's detail.
                default:
                    return spooler_write_failed(target);
            }
        case PrinterKind::Serial:
            switch (error.kind) {
                case Kind::Busy:
                    return port_open_failed(target, "port sedang dipakai");
                case Kind::NotSerialDevice:
                    return port_open_failed(target, "bukan perangkat serial");
                case Kind::BadSetting:
                    // The detail is expected to be the baud rate itself, as it is placed right
                    // after the word baud.
                    return port_open_failed(target, "baud " + detail + " tidak didukung");
                case Kind::OpenFailed:
                    return port_open_failed(target, detail);
                case Kind::TimedOut:
                    // The ten seconds are typed into the text, so a change to the serial timeout
                    // has to be carried over by hand.
                    return send_failed("waktu habis setelah 10 detik");
                case Kind::PeerGone:
                    return send_failed("perangkat terputus");
                default:
                    return send_failed(detail);
            }
        case PrinterKind::Network:
            switch (error.kind) {
                case Kind::BadAddress:
                    return address_invalid(target, detail);
                case Kind::NotFound:
                    return address_not_found(target);
                case Kind::NotAnswering:
                    // Names the peer recorded in the error, where the other address messages name
                    // the target from the settings.
                    return printer_not_answering(error.peer, detail);
                case Kind::TimedOut:
                    // The five seconds here are what the static_assert above ties to
                    // NETWORK_SEND_TIMEOUT.
                    return send_failed("printer tidak menerima data dalam 5 detik");
                case Kind::PeerGone:
                    return send_failed("printer tidak menerima data");
                default:
                    return send_failed(detail);
            }
    }
    return send_failed(detail);
}

// What the printer itself reported before a receipt; nothing of the receipt was sent, so
// the cashier fixes it and prints again.
inline std::string printer_fault_text(PrinterFault fault) {
    // Without a default, compilers can warn when a new fault has no text. Offline leaves the
    // switch for the general text at the end, which also catches a value outside the enum.
    switch (fault) {
        case PrinterFault::CoverOpen:
            return "Tutup printer terbuka. Tutup rapat, lalu cetak ulang.";
        case PrinterFault::PaperOut:
            return "Kertas printer habis. Pasang gulungan kertas baru, lalu cetak ulang.";
        case PrinterFault::CutterJammed:
            return "Pemotong kertas printer macet. Matikan printer, periksa pemotongnya, nyalakan lagi, lalu cetak "
                   "ulang.";
        case PrinterFault::Error:
            return "Printer sedang bermasalah. Matikan printer, tunggu sebentar, nyalakan lagi, lalu cetak ulang.";
        case PrinterFault::Offline:
            break;
    }
    return "Printer sedang tidak siap (off-line). Periksa printer, lalu cetak ulang.";
}

// A spooler queue that cannot print now, or a job in it that did not print.
inline std::string queue_paused(std::string_view printer) {
    return "Printer \"" + std::string(printer) +
           "\" sedang dijeda di sistem. Lanjutkan antrean printer, lalu cetak "
           "ulang.";
}

// Paper, cover and error causes borrow the texts for faults the printer reports itself, so a
// wording change there shows up here too. Offline falls through to the general not-ready text.
inline std::string queue_cause_text(QueueCause cause, std::string_view printer) {
    switch (cause) {
        case QueueCause::Paused:
            return queue_paused(printer);
        case QueueCause::NotAccepting:
            return spooler_refused(printer);
        case QueueCause::Removed:
            // Passes a fixed reason, that the printer is being removed from the system, in the
            // place where a system detail would go.
            return spooler_not_found(printer, "printer sedang dihapus dari sistem");
        case QueueCause::PaperOut:
            return printer_fault_text(PrinterFault::PaperOut);
        case QueueCause::CoverOpen:
            return printer_fault_text(PrinterFault::CoverOpen);
        case QueueCause::Error:
            return printer_fault_text(PrinterFault::Error);
        case QueueCause::Offline:
            break;
    }
    return printer_fault_text(PrinterFault::Offline);
}

// What the cashier reads when a job sent through a queue comes to nothing: nothing was
// printed, or the drawer did not open.
inline std::string job_not_done(JobKind kind, std::string_view why) {
    // The prefix ends in a colon, so `why` should read as the rest of the sentence.
    return (kind == JobKind::Receipt ? "Struk tidak tercetak: " : "Laci kas tidak terbuka: ") + std::string(why);
}
inline std::string queue_cause_text(QueueCause cause, std::string_view printer, JobKind kind) {
    // Calls the two-argument overload above, so this is not recursion.
    const std::string text = queue_cause_text(cause, printer);
    // A receipt's text stands unchanged. For the drawer a separate sentence comes first, since the
    // cause texts alone don't mention that it stayed shut: with the paper out, the cashier reads
    // that the drawer did not open and then that the paper has run out.
    return kind == JobKind::Receipt ? text : "Laci kas tidak terbuka. " + text;
}
inline std::string job_too_slow(std::string_view printer, JobKind kind) {
    // The closing advice follows the job: print again for a receipt, try again for the drawer. The
    // twenty seconds are part of the text and must be kept equal to the wait the caller applies.
    return job_not_done(kind, "printer \"" + std::string(printer) +
                                  "\" belum menyelesaikannya dalam 20 detik. Periksa printer (menyala, kabel, "
                                  "kertas), lalu " +
                                  (kind == JobKind::Receipt ? "cetak ulang." : "coba lagi."));
}
inline std::string job_cancelled_elsewhere(std::string_view printer, JobKind kind) {
    // No advice to retry here, unlike for an aborted or slow job; the text just says that the job
    // was cancelled in the queue.
    return job_not_done(kind, "tugas cetaknya dibatalkan di antrean printer \"" + std::string(printer) + "\".");
}
inline std::string job_aborted(std::string_view printer, JobKind kind) {
    return job_not_done(kind, "antrean printer \"" + std::string(printer) +
                                  "\" menghentikan tugas cetaknya. Periksa printer, lalu " +
                                  (kind == JobKind::Receipt ? "cetak ulang." : "coba lagi."));
}
inline std::string job_left_at_close(std::string_view printer, JobKind kind) {
    return job_not_done(kind, "program ditutup sebelum printer \"" + std::string(printer) + "\" menyelesaikannya.");
}
// Added when the spooler would not take back a job that did not print: it may still
// print later, and someone has to remove it.
inline std::string job_not_taken_back(std::string_view printer) {
    // Starts with a space because it is appended to another message rather than shown alone.
    return " Tugas cetak tidak bisa dibatalkan; hapus dari antrean printer \"" + std::string(printer) +
           "\" agar tidak tercetak nanti.";
}

inline std::string unreadable_receipt(std::string_view decoder_error) {
    // render_dot_rows uses this for decoder errors and for its own height limit, so the part after
    // the colon can be English.
    return "gambar struk tidak terbaca: " + std::string(decoder_error);
}

inline std::string save_failed(std::string_view os_error) {
    return "gagal menyimpan setelan printer: " + std::string(os_error);
}

}  // namespace qova::print::messages
