#include "gui/FormView.h"

#include <algorithm>
#include <cstdint>

#include "gui/VisibleText.h"

int ScaledToDpi(int n, int dpi) {
  const std::int64_t product = static_cast<std::int64_t>(n) * dpi;
  const std::int64_t half = kLayoutDpi / 2;
  return static_cast<int>(product >= 0 ? (product + half) / kLayoutDpi
                                       : -((-product + half) / kLayoutDpi));
}

FormLayout LayoutAt(int dpi) {
  const auto s = [dpi](int n) { return ScaledToDpi(n, dpi); };
  return FormLayout{s(198), s(134), s(440), s(640), s(29), s(2),  s(22),
                    s(65),  s(176), s(56),  s(63),  s(19), s(100)};
}

void FormView::SetForm(TForm1* form) {
  FForm = form;
  SyncFromForm();
}

void FormView::FormCreate() {
  if (FForm == nullptr) return;
  RunEvent([this] { FForm->FormCreate(); });
  // Also when FormCreate failed to write the INI: the path is where the user
  // then makes one.
  ShowIniPath(VisibleText(FForm->IniPath()));
}

void FormView::RunEvent(const std::function<void()>& event) {
  if (FForm == nullptr) return;
  HandleEvent(*this, event);
  SyncFromForm();
}

void FormView::SyncFromForm() {
  if (FForm == nullptr) return;
  ShowProfile(0, VisibleText(FForm->rbtnCentrex.Caption), FForm->rbtnCentrex.Checked);
  ShowProfile(1, VisibleText(FForm->rbtnConnect.Caption), FForm->rbtnConnect.Checked);
  for (int panel = 0; panel < 2; ++panel)
    ShowStatus(panel, VisibleText(FForm->StatusPanels[panel].Text));

  const std::vector<std::string>& lines = FForm->RichEdit1.Lines();
  if (lines == FShownLines) return;
  const bool grows = !FShownLines.empty() && lines.size() > FShownLines.size() &&
                     std::equal(FShownLines.begin(), FShownLines.end(), lines.begin());
  std::vector<std::u16string> shown;
  for (std::size_t i = grows ? FShownLines.size() : 0; i < lines.size(); ++i)
    shown.push_back(VisibleText(lines[i]));
  if (grows) {
    AppendToLog(shown);
  } else {
    ReplaceLog(shown);
  }
  FShownLines = lines;
}

int RunForm(FormView& view, const std::string& exeName, const std::function<void()>& show,
            const std::function<int()>& loop) {
  std::optional<TForm1> form;
  HandleEvent(view, [&] { form.emplace(view, exeName); });
  if (!form) return 1;
  view.SetForm(&*form);
  view.FormCreate();
  show();
  // Everything, a test run included, happens in the handlers this loop
  // dispatches to; a run blocks it, so input given meanwhile waits its turn.
  const int rc = loop();
  view.SetForm(nullptr);
  return rc;
}
