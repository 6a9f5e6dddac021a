#pragma once

// What the cashier reads when printing or the printer settings go wrong.

#include <string>
#include <string_view>

namespace qova::print::messages {

inline constexpr std::string_view TARGET_MISSING = "Pilih atau isi printer terlebih dahulu";
inline constexpr std::string_view PAPER_WIDTH = "Lebar kertas harus 58 atau 80 mm";
inline constexpr std::string_view COPIES = "Jumlah salinan 1 sampai 5";
inline constexpr std::string_view NOT_CONFIGURED = "Printer belum diatur. Buka menu Printer untuk memilih printer.";

inline std::string unreadable_receipt(std::string_view decoder_error) {
    return "gambar struk tidak terbaca: " + std::string(decoder_error);
}

inline std::string save_failed(std::string_view os_error) {
    return "gagal menyimpan setelan printer: " + std::string(os_error);
}

}  // namespace qova::print::messages
