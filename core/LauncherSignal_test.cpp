// ctest-labels: unit
// ctest-resource-lock: jrx_launcher_semaphore
// The updating process's signal to a waiting launcher: the machine-wide
// semaphore is posted, its name removed, and the steps are logged.
#include <fcntl.h>
#include <semaphore.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/LauncherEvent.h"
#include "core/WorkflowManager.h"
#include "core/WorkflowTestSupport.h"
#include "core/session/JRXSessionProxy.h"
#include "testing/support/PrivateFolder.h"

namespace {

class SignallingWorkflow : public WorkflowManager {
public:
    wftest::CapturingLogger* captureLog() {
        auto* capture = new wftest::CapturingLogger();
        delete logger;
        logger = capture;
        return capture;
    }
};

TEST(LauncherSignalTest, PostsTheWaitersSemaphoreRemovesItsNameAndLogsEachStep) {
    // The semaphore's name is the machine's: another copy of the suite may
    // use it now. As root this test has a /dev/shm of its own.
    testsupport::usePrivateFolder("/dev/shm");
    sem_unlink(kLauncherSemaphoreName);
    JRXSessionProxy session;
    wftest::FakeView view;
    SignallingWorkflow workflow;
    ASSERT_TRUE(workflow.init(&session, &view));
    wftest::CapturingLogger* log = workflow.captureLog();
    // The launcher has opened the semaphore and waits on it.
    sem_t* waiter = sem_open(kLauncherSemaphoreName, O_CREAT, 0600, 0);
    ASSERT_NE(waiter, SEM_FAILED);

    workflow.signalLauncherProcess();
    EXPECT_EQ(sem_trywait(waiter), 0) << "not posted";
    sem_close(waiter);
    sem_t* again = sem_open(kLauncherSemaphoreName, 0);
    EXPECT_EQ(again, SEM_FAILED) << "the name was not removed";
    if (again != SEM_FAILED) {
        sem_close(again);
        sem_unlink(kLauncherSemaphoreName);
    }
    EXPECT_EQ((std::vector<std::string>{
                  "30 Auto Update Mode. Create Event Successful. Going to signal the JRX as SLD Laucnher to laucnh SLD",
                  "30 Auto Update Mode: Sent the event to JRX as SLDLUancher to Launch SLD"}),
              log->levelled());
}

}  // namespace
