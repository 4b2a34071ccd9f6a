// How the report's byte strings appear on the screen. The log keeps every byte
// as it came; only the view shows what would otherwise be invisible or would
// break the lines: control bytes as their Unicode control pictures, bytes that
// are not UTF-8 (and C1 controls, line and paragraph separators) as U+FFFD
// (the rule of platform/VisibleChars.h, which tolvane-check writes with too).
//
// Both front ends show text through this one routine, as UTF-16, the form Qt
// and the Windows API both take, so the report and the help look the same in
// either window.
#pragma once

#include <string>

// One line of the log as it is shown.
std::u16string VisibleText(const std::string& bytes);

// A message for the error box: its lines (split at CR LF, a lone CR or a lone
// LF) shown as above and joined with LF.
std::u16string VisibleMessage(const std::string& bytes);

// What Ctrl+C in the error box copies: the whole box in the layout of the
// Windows message box (title, text and button between dashed lines), so a
// message pasted into a support e-mail reads the same from either window.
// text's lines are joined with LF (VisibleMessage); on the clipboard every
// line ends in lineEnd.
std::u16string ErrorBoxCopy(const std::u16string& title, const std::u16string& text,
                            const std::u16string& button, const std::u16string& lineEnd);
