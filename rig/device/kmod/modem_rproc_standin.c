// SPDX-License-Identifier: GPL-2.0-only
/*
 * Stand-in for the modem's remoteproc platform driver on a test machine.
 *
 * It registers a remote processor, "modem", that the remoteproc core boots at registration from
 * /lib/firmware/modem_rproc_standin.fw and recovers after a crash. The image is the magic line
 * FW_MAGIC followed by at most MEM_SIZE bytes, which load copies into the processor's memory;
 * start and stop only mark the processor running or not, as nothing executes the image.
 *
 * The processor's state reports are published in the attribute
 * /sys/class/remoteproc/remoteproc<N>/tavo_state, whose read blocks until the next report. The
 * core's recovery posts one: when it starts the processor's subdevices again after a stop for a
 * crash, the report is the crash's number, "<crash_cnt>\n". The processor runs by then, and the
 * core marks it running right after, under the same lock. The first boot, and a stop and start
 * through sysfs, post none. Reports are also posted, and every read is recorded, through debugfs:
 *
 *   post        a write of 1..REPORT_MAX bytes is one data report
 *   post_error  a decimal errno: the read it serves fails with it
 *   post_empty  any write: the read it serves returns no bytes
 *   hold_start  1: every start of the processor waits until 0 is written, so that a test can
 *               report a crash during a recovery
 *   starting    starts waiting in hold_start
 *   waiting     readers blocked in the attribute's read
 *   queued      reports not yet served
 *   events      one line per event, oldest first, read destructively:
 *                 read <id> <tgid>              a reader entered the read (ids count from 1)
 *                 served <id> data <len> <hex>  that read got a report: its bytes in hex,
 *                 served <id> error <errno>     an error,
 *                 served <id> empty             or an empty read
 *                 interrupted <id>              a signal broke the wait
 *                 gone <id>                     the driver went away under the reader
 *                 lost <n>                      a full ring dropped its n oldest lines
 */

#define pr_fmt(fmt) KBUILD_MODNAME ": " fmt

#include <linux/debugfs.h>
#include <linux/device.h>
#include <linux/firmware.h>
#include <linux/fs.h>
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/platform_device.h>
#include <linux/poll.h>
#include <linux/remoteproc.h>
#include <linux/sched.h>
#include <linux/sizes.h>
#include <linux/spinlock.h>
#include <linux/stdarg.h>
#include <linux/uaccess.h>
#include <linux/wait.h>

#define DRV_NAME "modem_rproc_standin"
#define FW_NAME DRV_NAME ".fw"
#define FW_MAGIC "modem_rproc_standin firmware 1\n"
#define MEM_SIZE SZ_64K
#define REPORT_MAX 256
#define REPORTS_MAX 64
#define EVENTS_MAX 512
/* The longest line, "served <u64> data 256 <hex>\n", is 38 + 2 * REPORT_MAX bytes. */
#define EVENT_LINE_MAX (64 + 2 * REPORT_MAX)

enum report_kind { REPORT_DATA, REPORT_ERROR, REPORT_EMPTY };

struct report {
	enum report_kind kind;
	int err;
	size_t len;
	u8 data[REPORT_MAX];
};

/* The remote processor's side of the driver. */
struct standin {
	struct rproc *rproc;
	struct rproc_subdev reporter;
	u8 *mem;
	/* The last stop was for a crash: the next start of the subdevices is a restart. */
	bool restarting;
};

struct event {
	size_t len;
	char text[EVENT_LINE_MAX];
};

/* Guards everything below; both wait queues are waited on under it. */
static DEFINE_SPINLOCK(standin_lock);
static DECLARE_WAIT_QUEUE_HEAD(report_wq);
static DECLARE_WAIT_QUEUE_HEAD(events_wq);

static struct report reports[REPORTS_MAX];
static unsigned int reports_head;
static unsigned int queued;
static unsigned int waiting;
static u64 show_calls;
static bool gone;
static u64 start_held;
static unsigned int starting;
static DECLARE_WAIT_QUEUE_HEAD(start_wq);

static struct event events[EVENTS_MAX];
static unsigned int events_head;
static unsigned int events_count;
static unsigned long events_lost;

static struct dentry *debugfs_dir;
static struct platform_device *standin_pdev;

/* Returns a fresh slot at the tail; when the ring is full the oldest line makes room. */
static struct event *event_next(void)
{
	lockdep_assert_held(&standin_lock);
	if (events_count == EVENTS_MAX) {
		events_head = (events_head + 1) % EVENTS_MAX;
		events_count--;
		events_lost++;
	}
	events_count++;
	/* Readers look under standin_lock, which the caller holds until the slot is filled. */
	wake_up_interruptible(&events_wq);
	return &events[(events_head + events_count - 1) % EVENTS_MAX];
}

static __printf(1, 2) void event_add(const char *fmt, ...)
{
	struct event *e = event_next();
	va_list args;

	va_start(args, fmt);
	e->len = vscnprintf(e->text, sizeof(e->text), fmt, args);
	va_end(args);
}

static void event_add_data(u64 id, const u8 *data, size_t len)
{
	struct event *e = event_next();
	char *end;

	end = e->text + scnprintf(e->text, sizeof(e->text), "served %llu data %zu ", id, len);
	end = bin2hex(end, data, len);
	*end++ = '\n';
	e->len = end - e->text;
}

static bool events_pending(void)
{
	return events_count || events_lost;
}

/* Moves the oldest line into line if it fits in room; returns its length, or 0. */
static size_t event_take(char *line, size_t room)
{
	struct event *e = &events[events_head];
	size_t len;

	lockdep_assert_held(&standin_lock);
	if (events_lost) {
		len = scnprintf(line, EVENT_LINE_MAX, "lost %lu\n", events_lost);
		if (len > room)
			return 0;
		events_lost = 0;
		return len;
	}
	if (!events_count || e->len > room)
		return 0;
	memcpy(line, e->text, e->len);
	events_head = (events_head + 1) % EVENTS_MAX;
	events_count--;
	return e->len;
}

static ssize_t report_serve(const struct report *r, u64 id, char *buf)
{
	if (r->kind == REPORT_DATA) {
		memcpy(buf, r->data, r->len);
		event_add_data(id, r->data, r->len);
		return r->len;
	}
	if (r->kind == REPORT_ERROR) {
		event_add("served %llu error %d\n", id, r->err);
		return -r->err;
	}
	event_add("served %llu empty\n", id);
	return 0;
}

/*
 * Blocks until the next report. An interrupted wait restarts the read unless the signal ends
 * the reader or its handler asks for EINTR, as a real driver's blocking read does.
 */
static ssize_t tavo_state_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	ssize_t ret;
	u64 id;

	spin_lock_irq(&standin_lock);
	id = ++show_calls;
	event_add("read %llu %d\n", id, task_tgid_nr(current));
	waiting++;
	ret = wait_event_interruptible_lock_irq(report_wq, queued || gone, standin_lock);
	waiting--;
	if (ret) {
		event_add("interrupted %llu\n", id);
	} else if (gone) {
		event_add("gone %llu\n", id);
		ret = -ENODEV;
	} else {
		ret = report_serve(&reports[reports_head], id, buf);
		reports_head = (reports_head + 1) % REPORTS_MAX;
		queued--;
	}
	spin_unlock_irq(&standin_lock);
	return ret;
}
static DEVICE_ATTR_RO(tavo_state);

static int report_post(enum report_kind kind, int err, const void *data, size_t len)
{
	struct report *r;

	spin_lock_irq(&standin_lock);
	if (queued == REPORTS_MAX) {
		spin_unlock_irq(&standin_lock);
		return -ENOSPC;
	}
	r = &reports[(reports_head + queued) % REPORTS_MAX];
	r->kind = kind;
	r->err = err;
	r->len = len;
	memcpy(r->data, data, len);
	queued++;
	spin_unlock_irq(&standin_lock);
	wake_up_interruptible(&report_wq);
	return 0;
}

static ssize_t post_write(struct file *file, const char __user *ubuf, size_t count,
			  loff_t *ppos)
{
	u8 data[REPORT_MAX];
	int ret;

	if (count < 1 || count > REPORT_MAX)
		return -EINVAL;
	if (copy_from_user(data, ubuf, count))
		return -EFAULT;
	ret = report_post(REPORT_DATA, 0, data, count);
	return ret ? ret : count;
}

static ssize_t post_error_write(struct file *file, const char __user *ubuf, size_t count,
				loff_t *ppos)
{
	int err, ret;

	ret = kstrtoint_from_user(ubuf, count, 10, &err);
	if (ret)
		return ret;
	if (err < 1 || err > EHWPOISON)
		return -EINVAL;
	ret = report_post(REPORT_ERROR, err, NULL, 0);
	return ret ? ret : count;
}

static ssize_t post_empty_write(struct file *file, const char __user *ubuf, size_t count,
				loff_t *ppos)
{
	int ret = report_post(REPORT_EMPTY, 0, NULL, 0);

	return ret ? ret : count;
}

/*
 * Returns whole lines only, as many as fit in count. Each line is copied out on its own, so
 * the lock is never held across a user copy.
 */
static ssize_t events_read(struct file *file, char __user *ubuf, size_t count, loff_t *ppos)
{
	char line[EVENT_LINE_MAX];
	size_t len, copied = 0;
	ssize_t ret;

	spin_lock_irq(&standin_lock);
	if ((file->f_flags & O_NONBLOCK) && !events_pending())
		ret = -EAGAIN;
	else
		ret = wait_event_interruptible_lock_irq(events_wq, events_pending(), standin_lock);
	while (!ret) {
		len = event_take(line, count - copied);
		if (!len)
			break;
		spin_unlock_irq(&standin_lock);
		if (copy_to_user(ubuf + copied, line, len))
			ret = -EFAULT;
		else
			copied += len;
		spin_lock_irq(&standin_lock);
	}
	/* Nothing taken although lines are pending: the oldest is longer than count. */
	if (!ret && !copied)
		ret = -EINVAL;
	spin_unlock_irq(&standin_lock);
	return copied ? copied : ret;
}

static __poll_t events_poll(struct file *file, poll_table *wait)
{
	__poll_t mask = 0;

	poll_wait(file, &events_wq, wait);
	spin_lock_irq(&standin_lock);
	if (events_pending())
		mask = EPOLLIN | EPOLLRDNORM;
	spin_unlock_irq(&standin_lock);
	return mask;
}

static int count_get(void *data, u64 *val)
{
	spin_lock_irq(&standin_lock);
	*val = *(unsigned int *)data;
	spin_unlock_irq(&standin_lock);
	return 0;
}
DEFINE_DEBUGFS_ATTRIBUTE(count_fops, count_get, NULL, "%llu\n");

static const struct file_operations post_fops = {
	.owner = THIS_MODULE,
	.write = post_write,
};

static const struct file_operations post_error_fops = {
	.owner = THIS_MODULE,
	.write = post_error_write,
};

static const struct file_operations post_empty_fops = {
	.owner = THIS_MODULE,
	.write = post_empty_write,
};

static const struct file_operations events_fops = {
	.owner = THIS_MODULE,
	.read = events_read,
	.poll = events_poll,
	.llseek = no_llseek,
};

static int hold_get(void *data, u64 *val)
{
	spin_lock_irq(&standin_lock);
	*val = start_held;
	spin_unlock_irq(&standin_lock);
	return 0;
}

static int hold_set(void *data, u64 val)
{
	if (val > 1)
		return -EINVAL;
	spin_lock_irq(&standin_lock);
	start_held = val;
	spin_unlock_irq(&standin_lock);
	wake_up_all(&start_wq);
	return 0;
}
DEFINE_DEBUGFS_ATTRIBUTE(hold_fops, hold_get, hold_set, "%llu\n");

/* Runs at every boot and recovery, before start; the image replaces what memory held. */
static int standin_load(struct rproc *rproc, const struct firmware *fw)
{
	struct standin *st = rproc->priv;
	size_t magic_len = strlen(FW_MAGIC);
	size_t len;

	if (fw->size < magic_len || memcmp(fw->data, FW_MAGIC, magic_len)) {
		dev_err(&rproc->dev, "%s: not an image of this processor\n", rproc->firmware);
		return -EINVAL;
	}
	len = fw->size - magic_len;
	if (len > MEM_SIZE) {
		dev_err(&rproc->dev, "%s: %zu bytes, memory holds %u\n", rproc->firmware, len,
			MEM_SIZE);
		return -EFBIG;
	}
	memcpy(st->mem, fw->data + magic_len, len);
	memset(st->mem + len, 0, MEM_SIZE - len);
	return 0;
}

/* The core holds rproc->lock meanwhile, so a held start holds the whole recovery. */
static int standin_start(struct rproc *rproc)
{
	spin_lock_irq(&standin_lock);
	starting++;
	wait_event_lock_irq(start_wq, !start_held, standin_lock);
	starting--;
	spin_unlock_irq(&standin_lock);
	return 0;
}

/* Powered off, the processor keeps nothing of the image. */
static int standin_stop(struct rproc *rproc)
{
	struct standin *st = rproc->priv;

	memset(st->mem, 0, MEM_SIZE);
	return 0;
}

static const struct rproc_ops standin_ops = {
	.load = standin_load,
	.start = standin_start,
	.stop = standin_stop,
};

static int reporter_start(struct rproc_subdev *subdev)
{
	struct standin *st = container_of(subdev, struct standin, reporter);
	char text[16];
	int len, ret;

	if (!st->restarting)
		return 0;
	st->restarting = false;
	len = scnprintf(text, sizeof(text), "%u\n", st->rproc->crash_cnt);
	ret = report_post(REPORT_DATA, 0, text, len);
	/* The processor runs either way: a full queue costs the report, not the recovery. */
	if (ret)
		dev_err(&st->rproc->dev, "restart after crash %u not reported: %d\n",
			st->rproc->crash_cnt, ret);
	else
		dev_info(&st->rproc->dev, "restart after crash %u reported\n",
			 st->rproc->crash_cnt);
	return 0;
}

static void reporter_stop(struct rproc_subdev *subdev, bool crashed)
{
	struct standin *st = container_of(subdev, struct standin, reporter);

	st->restarting = crashed;
}

static int standin_probe(struct platform_device *pdev)
{
	struct standin *st;
	struct rproc *rproc;
	int ret;

	rproc = devm_rproc_alloc(&pdev->dev, "modem", &standin_ops, FW_NAME, sizeof(*st));
	if (!rproc) {
		dev_err(&pdev->dev, "rproc_alloc failed\n");
		return -ENOMEM;
	}
	st = rproc->priv;
	st->rproc = rproc;
	st->mem = devm_kzalloc(&pdev->dev, MEM_SIZE, GFP_KERNEL);
	if (!st->mem)
		return -ENOMEM;
	st->reporter.start = reporter_start;
	st->reporter.stop = reporter_stop;
	rproc_add_subdev(rproc, &st->reporter);
	ret = devm_rproc_add(&pdev->dev, rproc);
	if (ret) {
		dev_err(&pdev->dev, "rproc_add failed: %d\n", ret);
		return ret;
	}
	spin_lock_irq(&standin_lock);
	gone = false;
	spin_unlock_irq(&standin_lock);
	ret = device_create_file(&rproc->dev, &dev_attr_tavo_state);
	if (ret) {
		dev_err(&pdev->dev, "cannot add tavo_state: %d\n", ret);
		return ret;
	}
	platform_set_drvdata(pdev, rproc);
	return 0;
}

/*
 * Runs on unbind and on unload. The rproc itself goes afterwards, with the device's managed
 * resources.
 */
static void standin_remove(struct platform_device *pdev)
{
	struct rproc *rproc = platform_get_drvdata(pdev);

	spin_lock_irq(&standin_lock);
	gone = true;
	/* The core stops the processor next, and a start held now would hold that too. */
	start_held = 0;
	spin_unlock_irq(&standin_lock);
	wake_up_interruptible_all(&report_wq);
	wake_up_all(&start_wq);
	/* Waits for every reader still in tavo_state_show, so all of them see gone first. */
	device_remove_file(&rproc->dev, &dev_attr_tavo_state);
}

static struct platform_driver standin_driver = {
	.probe = standin_probe,
	.remove_new = standin_remove,
	.driver = {
		.name = DRV_NAME,
	},
};

static int __init standin_init(void)
{
	int ret;

	debugfs_dir = debugfs_create_dir(DRV_NAME, NULL);
	debugfs_create_file("post", 0200, debugfs_dir, NULL, &post_fops);
	debugfs_create_file("post_error", 0200, debugfs_dir, NULL, &post_error_fops);
	debugfs_create_file("post_empty", 0200, debugfs_dir, NULL, &post_empty_fops);
	debugfs_create_file_unsafe("hold_start", 0600, debugfs_dir, NULL, &hold_fops);
	debugfs_create_file_unsafe("starting", 0444, debugfs_dir, &starting, &count_fops);
	debugfs_create_file_unsafe("waiting", 0444, debugfs_dir, &waiting, &count_fops);
	debugfs_create_file_unsafe("queued", 0444, debugfs_dir, &queued, &count_fops);
	debugfs_create_file("events", 0400, debugfs_dir, NULL, &events_fops);

	ret = platform_driver_register(&standin_driver);
	if (ret) {
		pr_err("cannot register the driver: %d\n", ret);
		goto err_debugfs;
	}
	standin_pdev = platform_device_register_simple(DRV_NAME, PLATFORM_DEVID_NONE, NULL, 0);
	if (IS_ERR(standin_pdev)) {
		ret = PTR_ERR(standin_pdev);
		pr_err("cannot register the device: %d\n", ret);
		goto err_driver;
	}
	return 0;

err_driver:
	platform_driver_unregister(&standin_driver);
err_debugfs:
	debugfs_remove_recursive(debugfs_dir);
	return ret;
}

/*
 * An open debugfs file holds a reference on the module, so no events reader is left when this
 * runs; unbinding the driver is what takes tavo_state away under a watched events stream.
 */
static void __exit standin_exit(void)
{
	platform_device_unregister(standin_pdev);
	platform_driver_unregister(&standin_driver);
	debugfs_remove_recursive(debugfs_dir);
}

module_init(standin_init);
module_exit(standin_exit);

MODULE_DESCRIPTION("Stand-in for the modem's remoteproc platform driver, for tests");
MODULE_LICENSE("GPL");
