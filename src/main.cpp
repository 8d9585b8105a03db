#include "settings.hpp"

int main() {
    const qrlabel::Settings settings = qrlabel::loadSettings();
    (void)settings;
    return 0;
}
