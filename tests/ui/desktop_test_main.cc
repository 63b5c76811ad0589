/*
 * Runs every widget test under one QApplication, so windows can show.
 */
#include <QApplication>

#include "qt_test_main.h"

int main(int argc, char** argv) {
  return clipsalve::testing_support::runQtTests<QApplication>(argc, argv);
}
