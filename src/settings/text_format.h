// printf formatting into a string of whatever length the text needs: the
// lines the program shows and reports are made with it.
#pragma once

#include <string>

std::string text_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
