// Comma-separated text on a unit the caller has connected: numbers without
// blanks, strings in double quotes with inner quotes doubled. An item written
// with the line-end switch false is followed by a comma and leaves the line open.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace orvex::model {

// The texts of single items.
std::string csv_number_text(int32_t value);  // every 32-bit integer in full
std::string csv_number_text(float value);    // general editing, 6 significant digits
std::string csv_number_text(double value);   // general editing, 12 significant digits
std::string csv_quoted_text(std::string_view text);

// Ends the current line (an empty line when none is open).
void csv_end_line(int unit);

void csv_write_scalar(int unit, int32_t value, bool end_line);
void csv_write_scalar(int unit, float value, bool end_line);
void csv_write_scalar(int unit, double value, bool end_line);

// One line of the elements; the last one is written with `end_line`. An empty
// vector writes no item and, with `end_line`, ends the line.
void csv_write_vector(int unit, std::span<const int32_t> v, bool end_line = true);
void csv_write_vector(int unit, std::span<const float> v, bool end_line = true);
void csv_write_vector(int unit, std::span<const double> v, bool end_line = true);
void csv_write_vector(int unit, std::span<const std::string> v, bool end_line = true);

// Column-major m x c matrix with leading dimension ld (>= m): line k holds
// column k. No columns write nothing; columns without rows write empty lines.
void csv_write_matrix(int unit, std::span<const int32_t> a, int32_t m, int32_t c, int64_t ld);
void csv_write_matrix(int unit, std::span<const float> a, int32_t m, int32_t c, int64_t ld);
void csv_write_matrix(int unit, std::span<const double> a, int32_t m, int32_t c, int64_t ld);
void csv_write_matrix(int unit, std::span<const std::string> a, int32_t m, int32_t c, int64_t ld);

void csv_write_quoted(int unit, std::string_view text, bool end_line);
// Always followed by a comma, the line left open; the switch is not consulted.
void csv_write_quoted_item(int unit, std::string_view text, bool end_line);

}  // namespace orvex::model
