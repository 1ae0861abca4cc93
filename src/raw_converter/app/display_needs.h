// What the program needs of the display it starts on: more than 256 colours
// and OpenGL. Said before a toolkit meets the lack in
// its own terms, or in none (the window toolkit found no visual for the
// picture's view on a display of 256 colours).
#pragma once

#include <xcb/xcb.h>

#include <string>

namespace halvex {

// What the display `name`, connected to on its screen `screen`, lacks,
// as a line to show (without "Halvex: " and the newline); empty when it has
// all, or when the server went while it was asked (its loss is said later).
std::string WhatTheDisplayLacks(xcb_connection_t* connection, int screen, const std::string& name);

}  // namespace halvex
