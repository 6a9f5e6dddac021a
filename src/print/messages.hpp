#pragma once

// What the cashier reads when printing or the printer settings go wrong.

#include <string>
#include <string_view>

namespace qova::print::messages {

inline constexpr std::string_view TARGET_MISSING = "Pilih atau isi printer terlebih dahulu";
inline constexpr std::string_view PAPER_WIDTH = "Lebar kertas harus 58 atau 80 mm";
inline constexpr std::string_view COPIES = "Jumlah salinan 1 sampai 5";
inline constexpr std::string_view NOT_CONFIGURED = "Printer belum diatur. Buka menu Printer untuk memilih printer.";

inline constexpr std::string_view IMAGE_TOO_LARGE = "Gambar struk terlalu besar";
inline constexpr std::string_view IMAGE_CORRUPT = "Gambar struk rusak";

// Sending to the printer.
inline std::string spooler_not_found(std::string_view printer, std::string_view reason) {
    return "printer \"" + std::string(printer) + "\" tidak ditemukan: " + std::string(reason);
}
inline std::string spooler_refused(std::string_view printer) {
    return "printer \"" + std::string(printer) + "\" menolak tugas cetak";
}
inline std::string spooler_write_failed(std::string_view printer) {
    return "gagal mengirim data ke printer \"" + std::string(printer) + "\"";
}
inline std::string port_open_failed(std::string_view port, std::string_view reason) {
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

inline std::string unreadable_receipt(std::string_view decoder_error) {
    return "gambar struk tidak terbaca: " + std::string(decoder_error);
}

inline std::string save_failed(std::string_view os_error) {
    return "gagal menyimpan setelan printer: " + std::string(os_error);
}

}  // namespace qova::print::messages
