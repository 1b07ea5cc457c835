#!/bin/busybox sh
# The guest's first process (the initramfs's /init): mounts this machine's
# root, shared read-only over 9p, under a tmpfs overlay, and the shared output
# folder on /out, then runs the command rig.sh left there. The guest powers
# off when it ends, its status in /out/status.
/bin/busybox mkdir -p /sbin /usr/bin /usr/sbin /proc /sys /dev
/bin/busybox --install -s
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
for m in $(cat /mod/order); do insmod "/mod/$m" || echo "guest: insmod $m failed"; done
mkdir -p /lower /rw /root
mount -t 9p -o trans=virtio,version=9p2000.L,ro,cache=loose,msize=512000 root /lower
mount -t tmpfs -o size=1200m rw /rw
mkdir -p /rw/upper /rw/work
mount -t overlay -o lowerdir=/lower,upperdir=/rw/upper,workdir=/rw/work overlay /root
mkdir -p /root/out
mount -t 9p -o trans=virtio,version=9p2000.L,msize=512000 out /root/out
command=$(cat /root/out/command)
umount /proc /sys
mount --move /dev /root/dev
exec switch_root /root /bin/sh -c "$command; echo \$? >/out/status; sync; exec /bin/busybox poweroff -f"
