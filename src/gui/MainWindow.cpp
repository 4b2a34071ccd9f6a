/*
 * Constructs the window as a plain QMainWindow and titles it.
 */
#include "MainWindow.h"

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) { setWindowTitle("Tolvane"); }
