/*
 * Hands main's own argc, by reference, and argv to runApplication, whose result becomes the exit
 * status.
 */
#include "app/run_application.h"

int main(int argc, char** argv) {
    return quillet::runApplication(argc, argv);
}
