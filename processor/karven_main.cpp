#include "processor/run_driver.h"

int main(int argc, char** argv) { karven::runProcessor(argc, argv); }
