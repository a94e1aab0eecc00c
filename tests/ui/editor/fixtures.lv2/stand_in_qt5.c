// Built as libQt5Core.so.5 so that a fixture UI carries that name among its dependencies.
int tn_stand_in_qt5(void) {
    return 5;
}
