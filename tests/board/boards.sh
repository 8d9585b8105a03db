# shellcheck shell=bash
# Sourced by the board scripts: the emulated boards that the board stage boots, and all that
# differs between them, in this one place.
#   board_select NAME   sets the board_* variables below for board NAME (fails on no such board)
# board_arch      the Debian architecture of the board's system and of the package it installs
# board_kernel    the kernel's metapackage; its dependency names the kernel at its current
#                 version (Debian's security updates move it)
# board_dtb       the device tree of the kernel package that the board boots with, or nothing
# board_root      the block device of the root file system, as the board's kernel names it
# board_modules   the modules the initramfs loads, in order, to mount it (those the kernel
#                 has built in are skipped)
# board_qemu      qemu-system-arm's arguments for the machine and its memory
# board_append    the kernel command line's words that this machine needs
# board_initrd_at where the initramfs goes in the board's memory (the loader device), or
#                 nothing for qemu's own -initrd
# board_lan       yes when the board's floods come from a host beside it over a link of its
#                 own (flood_lan.sh; qemu's virtio NIC), so that the flooding clients' sockets
#                 are not the board's kernel's to hold; otherwise they run on the board
# board_limit     seconds a boot may take before it is ended and failed (QRLABEL_BOARD_TIMEOUT
#                 overrides it for every board)

# The boards, each with what it proves:
#   armhf        ARMv7 (Cortex-A15 on qemu's virt board), the armhf package, 128 MiB
#   armhf-64m    the same board and image at 64 MiB, for the floods
#   armel-rpi0   ARMv6 (ARM1176, the Raspberry Pi Zero), the armel package, 64 MiB
board_names=(armhf armhf-64m armel-rpi0)

# The link that floods come over: the host's end (in the boot's own network namespace) and
# the board's, the board's NIC's address, and the port where the host takes floods to run.
board_lan_host=198.51.100.1
board_lan_board=198.51.100.2
board_lan_mac=52:54:00:12:43:02
board_flood_port=1244

board_select() {
    board_dtb='' board_initrd_at='' board_append='' board_lan=''
    case $1 in
        armhf | armhf-64m)
            local mib=128
            # At 64 MiB the armmp kernel keeps 16 MiB for CMA, which its own allocations
            # cannot use: a flood's thousands of client sockets on the board itself would
            # leave it none for the service's connections.
            [[ $1 == armhf-64m ]] && mib=64 board_lan=yes
            board_arch=armhf
            board_kernel=linux-image-armmp
            board_root=/dev/vda
            # The armmp kernel has neither the virtio disk nor ext4 built in. jbd2 and ext4
            # ask the crypto layer for crc32c while they load: its generic implementation first.
            board_modules=(crc32c_generic crc16 mbcache jbd2 ext4 virtio_mmio virtio_blk)
            board_qemu=(-M virt -cpu cortex-a15 -m "$mib" -smp 1
                        -drive "if=none,file=@IMAGE@,format=raw,id=disk"
                        -device virtio-blk-device,drive=disk)
            # The console from the first line on (a kernel that dies early says why).
            board_append="earlycon=pl011,0x09000000"
            # At 64 MiB a fragmentation event boosts the kernel's watermarks by a whole
            # pageblock (8 MiB on this kernel, a sixth of the board) until kswapd has run:
            # with the CMA reserve beside it, the kernel's own allocations fail then with
            # megabytes free, whoever holds them. A 64 MiB device's image turns it off.
            [[ $1 == armhf-64m ]] && board_append+=" sysctl.vm.watermark_boost_factor=0"
            board_limit=300
            ;;
        armel-rpi0)
            board_arch=armel
            board_kernel=linux-image-rpi
            board_dtb=bcm2835-rpi-zero.dtb
            # The SD host is built into the rpi kernel; the card must be a power of two in
            # size (make_image.sh makes 1 GiB).
            board_root=/dev/mmcblk0
            board_modules=(crc32c_generic crc16 mbcache jbd2 ext4)
            # qemu's raspi0 always has 512 MiB: the board's 64 MiB is the kernel's mem=, with
            # the CMA reserve cut to fit (the device tree asks for 64 MiB of it), and the
            # initramfs put inside those 64 MiB (-initrd would put it at 128 MiB). qemu 7.2
            # does not model the power domain registers that bcm2835-power reads: its probe
            # takes an external abort and kills init.
            board_qemu=(-M raspi0
                        -drive "if=sd,file=@IMAGE@,format=raw")
            board_initrd_at=0x01800000
            board_append="earlycon=pl011,0x20201000 mem=64M cma=4M"
            board_append+=" initcall_blacklist=bcm2835_power_driver_init"
            board_limit=300
            ;;
        *)
            echo "board: no board $1 (boards: ${board_names[*]})" >&2
            return 1
            ;;
    esac
    board_limit=${QRLABEL_BOARD_TIMEOUT:-$board_limit}
}
