// Run by nbx-simcam in a test: lists the cameras (vendor 0x5A7C, products
// 0x3C10 and 0x3C11), asks each for its device type and exits 0 when exactly
// the expected number (argv[1]) answered.
#include <libusb.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    const int expected = argc > 1 ? std::atoi(argv[1]) : 1;
    libusb_context* ctx = nullptr;
    if (libusb_init(&ctx) != 0)
        return 2;
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(ctx, &list);
    int answered = 0;
    for (ssize_t i = 0; i < n; ++i) {
        libusb_device_descriptor desc;
        if (libusb_get_device_descriptor(list[i], &desc) != 0 || desc.idVendor != 0x5A7C ||
            (desc.idProduct != 0x3C10 && desc.idProduct != 0x3C11))
            continue;
        libusb_device_handle* h = nullptr;
        if (libusb_open(list[i], &h) != 0)
            continue;
        unsigned char type[2] = {0, 0};
        const int r = libusb_control_transfer(h, 0xC0, 0xB9, 0, 0, type, 2, 2000);
        std::printf("bus:%u:address:%u type 0x%02x%02x\n", libusb_get_bus_number(list[i]),
                    libusb_get_device_address(list[i]), type[1], type[0]);
        if (r == 2 && (type[1] == 0x13 || type[1] == 0x12) && type[0] == 0x01)
            ++answered;
        libusb_close(h);
    }
    if (n >= 0)
        libusb_free_device_list(list, 1);
    libusb_exit(ctx);
    std::printf("%d cameras answered, %d expected\n", answered, expected);
    return answered == expected ? 0 : 1;
}
