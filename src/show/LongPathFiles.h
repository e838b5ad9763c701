#pragma once

// SQLite's own file layer refuses paths longer than 512 bytes. This makes every database of the program
// go through a layer that opens any path the system opens: a long one reaches SQLite's layer as a short
// name through a descriptor of its folder. Safe to call more than once, from any thread.
void UseLongDatabasePaths();
