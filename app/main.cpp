#include "app/shell/run.hpp"

int main(int argc, char** argv) { return ovisto::desktop::run(argc, argv); }
