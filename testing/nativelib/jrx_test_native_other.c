/* A second library with the same entry point, to tell which one is loaded. */
const char* jrx_test_native_name(void) {
    return "other";
}
