// Resource identifiers of QVKestrionv4Setup, the one place their numbers are
// written: the program, the resource script, the test fixtures and the
// Python tools (through res/resource_ids.py) all read them from here.
// Plain "#define NAME number" lines only, so that the tools can read them.
#pragma once
#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_QVKESTRIONV4SETUP_DIALOG 102
#define IDR_MAINFRAME 128
#define IDC_STATIC_FILENAME 1001
#define IDC_PROGRESS 1002
#define IDC_STATIC_FILE 1005
// The About command on the system menu: the low four bits are the system's.
#define IDM_ABOUTBOX 0x0010
#ifndef IDC_STATIC
#define IDC_STATIC -1
#endif
